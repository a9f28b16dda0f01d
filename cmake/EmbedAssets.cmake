# qm_embed_assets(<name> <key> <file> [<key> <file>]...)
# Compresses each file as one Brotli stream at build time and generates a C++ source holding the
# table of keys and compressed bytes. Sets QM_ASSETS_SOURCES to the generated source.
function(qm_embed_assets name)
  set(args ${ARGN})
  set(gen_dir ${CMAKE_BINARY_DIR}/generated)
  set(out_cpp ${gen_dir}/${name}.cpp)
  set(script_args "")
  set(deps "")
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  set(i 0)
  while(i LESS n)
    list(GET args ${i} key)
    math(EXPR j "${i} + 1")
    list(GET args ${j} file)
    get_filename_component(base ${file} NAME)
    set(br ${gen_dir}/assets/${base}.br)
    add_custom_command(OUTPUT ${br}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}/assets
      COMMAND ${BROTLI_EXE} --best --force --no-copy-stat --output=${br} ${file}
      DEPENDS ${file}
      COMMENT "Compressing ${base}"
      VERBATIM)
    list(APPEND deps ${br})
    list(APPEND script_args "${key}=${br}=${file}")
    math(EXPR i "${i} + 2")
  endwhile()
  string(REPLACE ";" "|" joined "${script_args}")
  add_custom_command(OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cpp} "-DENTRIES=${joined}"
            -P ${CMAKE_SOURCE_DIR}/cmake/GenerateAssetTable.cmake
    DEPENDS ${deps} ${CMAKE_SOURCE_DIR}/cmake/GenerateAssetTable.cmake
    COMMENT "Generating the embedded page table"
    VERBATIM)
  set(QM_ASSETS_SOURCES ${out_cpp} PARENT_SCOPE)
endfunction()

# qm_join_files(<out_var> <name> <file>...)
# Joins the files, byte for byte in the order given, into the generated file <name> at build time,
# and sets <out_var> to its path: a page file written as several sources is embedded as one.
function(qm_join_files out_var name)
  set(out ${CMAKE_BINARY_DIR}/generated/ui/${name})
  string(REPLACE ";" "|" joined "${ARGN}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/ui
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DFILES=${joined}" -P ${CMAKE_SOURCE_DIR}/cmake/JoinFiles.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/JoinFiles.cmake
    COMMENT "Joining ${name}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
