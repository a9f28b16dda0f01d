# Writes OUT: the files of FILES ("first|second|..."), joined byte for byte in that order.
string(REPLACE "|" ";" files "${FILES}")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${files}
                OUTPUT_FILE ${OUT}.tmp
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "Could not join ${files} into ${OUT}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
