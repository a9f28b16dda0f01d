#include "mods/crash_analysis.hpp"
#include "file_times.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qm::mods {
namespace {

namespace fs = std::filesystem;
using test::spit;
using test::TempDir;

std::string filler(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "[12:00:00] [Render thread/INFO]: ok " + std::to_string(i) + "\n";
  return s;
}

const CrashAnalysis kNothingFound{false, "", "Ошибок не обнаружено",
                                  "Свежих краш-репортов нет. Если игра вылетела, скопируйте лог для поддержки.", "", ""};

CrashAnalysis found_report(const std::string& name) {
  return {true, name, "Найден краш-репорт", "Скопируйте отчёт и прикрепите его в раздел поддержки на сайте.", "", ""};
}

// The expected result of rule `index` (0-based) for a crash report named `file` (empty: none).
CrashAnalysis rule_result(std::size_t index, const std::string& file) {
  const auto& r = kCrashRules.at(index);
  return {true, file, std::string(r.summary), std::string(r.hint), std::string(r.action_id), std::string(r.action_label)};
}

TEST(CrashRules, TableAsTheLogsPageShowsIt) {
  const std::string expected[] = {
      R"j({"hasCrash":true,"fileName":"","summary":"Нехватка оперативной памяти (OutOfMemoryError)","hint":"Выделено недостаточно ОЗУ для Minecraft с модами или текстур-паком.","actionId":"increase_ram","actionLabel":"Увеличить ОЗУ до 6144 MB"})j",
      R"j({"hasCrash":true,"fileName":"","summary":"Неподходящая версия Java","hint":"Minecraft 1.21.11 требует Java 21. В настройках могла быть указана старая Java.","actionId":"reset_java","actionLabel":"Сбросить на встроенную Java 21"})j",
      R"j({"hasCrash":true,"fileName":"","summary":"Конфликт Mixin-патчей модов","hint":"Один из установленных сторонних модов несовместим с версией 1.21.11 или конфликтует. Проверьте вкладку «Моды».","actionId":"repair_game","actionLabel":"Проверить файлы игры"})j",
      R"j({"hasCrash":true,"fileName":"","summary":"Ошибка графического драйвера OpenGL / GLFW","hint":"Обновите драйвер видеокарты (NVIDIA / AMD / Intel) и закройте конфликтующие оверлеи.","actionId":"","actionLabel":""})j",
      R"j({"hasCrash":true,"fileName":"","summary":"Старый баг перезагрузки ресурс-пака шрифта","hint":"Исправлено в QuillMarrow 1.1.4+. Нажмите «Починить игру» или запустите игру для обновления мода.","actionId":"repair_game","actionLabel":"Обновить и проверить игру"})j",
      R"j({"hasCrash":true,"fileName":"","summary":"Отсутствует библиотека или зависимость мода","hint":"Проверьте наличие Fabric API или запустите проверку целостности файлов.","actionId":"repair_game","actionLabel":"Починить файлы игры"})j",
  };
  for (std::size_t i = 0; i < kCrashRules.size(); ++i) {
    EXPECT_EQ(json::compact(to_json(rule_result(i, ""))), expected[i]) << "rule " << i + 1;
  }
}

TEST(AnalyzeText, EachMarkerGivesItsRule) {
  struct Case {
    const char* text;
    std::size_t rule;
  };
  const Case cases[] = {
      {"java.lang.OutOfMemoryError: Direct buffer memory", 0},
      {"Caused by: Java heap space", 0},
      {"java.lang.UnsupportedClassVersionError: class file version 65.0", 1},
      {"Mixin apply failed quillmarrow.mixins.json:Foo", 2},
      {"org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError", 2},
      {"[Render thread/ERROR]: GLFW error 65543", 3},
      {"WGL: The driver does not appear to support OpenGL", 3},
      {"Pixel format not accelerated", 3},
      {"java.lang.IllegalStateException: Provider already closed", 4},
      {"java.lang.ClassNotFoundException: net.fabricmc.api.ModInitializer", 5},
      {"java.lang.NoClassDefFoundError: x/y", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(analyze_text(c.text, nullptr), rule_result(c.rule, "")) << c.text;
    const std::string file = "crash-x.txt";
    EXPECT_EQ(analyze_text(c.text, &file), rule_result(c.rule, file)) << c.text;
  }
}

TEST(AnalyzeText, NoMatch) {
  for (const char* text : {"", "outofmemoryerror", "OUTOFMEMORYERROR", "java heap space", "wgl: x", "glfw error",
                           "Файл logs/latest.log пока отсутствует."}) {
    EXPECT_EQ(analyze_text(text, nullptr), kNothingFound) << text;
  }
  const std::string file = "crash.txt";
  EXPECT_EQ(analyze_text("nothing here", &file), found_report(file));
  EXPECT_EQ(json::compact(to_json(found_report(file))),
            R"j({"hasCrash":true,"fileName":"crash.txt","summary":"Найден краш-репорт","hint":"Скопируйте отчёт и прикрепите его в раздел поддержки на сайте.","actionId":"","actionLabel":""})j");
  EXPECT_EQ(json::compact(to_json(kNothingFound)),
            R"j({"hasCrash":false,"fileName":"","summary":"Ошибок не обнаружено","hint":"Свежих краш-репортов нет. Если игра вылетела, скопируйте лог для поддержки.","actionId":"","actionLabel":""})j");
}

class AnalyzeLatestCrash : public ::testing::Test {
 protected:
  TempDir game;
  void crash(const std::string& name, const std::string& content) { spit(game / "crash-reports" / name, content); }
  void log(const std::string& content) { spit(game / "logs" / "latest.log", content); }
};

TEST_F(AnalyzeLatestCrash, NothingAtAll) { EXPECT_EQ(analyze_latest_crash(game.path()), kNothingFound); }

TEST_F(AnalyzeLatestCrash, EarlierRuleWinsWhereverItsMarkerIs) {
  crash("crash.txt", "---- Minecraft Crash Report ----\nCaused by: Java heap space\n");
  log("java.lang.NoClassDefFoundError: a/b\n");
  EXPECT_EQ(analyze_latest_crash(game.path()), rule_result(0, "crash.txt"));

  crash("crash.txt", "java.lang.ClassNotFoundException: a.b\n");
  log("java.lang.OutOfMemoryError\n");
  EXPECT_EQ(analyze_latest_crash(game.path()), rule_result(0, "crash.txt"));
}

TEST_F(AnalyzeLatestCrash, MarkerInTheLogAloneSetsHasCrash) {
  log(filler(10) + "[Render thread/ERROR]: WGL: Failed to make context current: pixel format invalid\n");
  EXPECT_EQ(analyze_latest_crash(game.path()), rule_result(3, ""));
}

TEST_F(AnalyzeLatestCrash, MarkerPastThePreviewIsNotSeen) {
  crash("crash.txt", filler(50) + "java.lang.OutOfMemoryError\n");
  log("all fine\n");
  EXPECT_EQ(analyze_latest_crash(game.path()), found_report("crash.txt"));

  crash("crash.txt", filler(49) + "java.lang.OutOfMemoryError\n");
  EXPECT_EQ(analyze_latest_crash(game.path()), rule_result(0, "crash.txt"));
}

TEST_F(AnalyzeLatestCrash, MarkerOlderThanTheLogTailIsNotSeen) {
  log("java.lang.UnsupportedClassVersionError\n" + filler(100));
  EXPECT_EQ(analyze_latest_crash(game.path()), kNothingFound);

  log("java.lang.UnsupportedClassVersionError\n" + filler(99));
  EXPECT_EQ(analyze_latest_crash(game.path()), rule_result(1, ""));
}

TEST_F(AnalyzeLatestCrash, NewestReportIsTheOneExamined) {
  crash("old.txt", "Provider already closed\n");
  crash("new.txt", "plain crash\n");
  test_util::set_mtime(game / "crash-reports" / "old.txt", 1700000000);
  test_util::set_mtime(game / "crash-reports" / "new.txt", 1700000500);
  EXPECT_EQ(analyze_latest_crash(game.path()), found_report("new.txt"));
}

TEST_F(AnalyzeLatestCrash, UnreadableInputsCountAsEmpty) {
  // A log that is not UTF-8 is an empty log, whatever it holds.
  log("java.lang.OutOfMemoryError \xFF\n");
  EXPECT_EQ(analyze_latest_crash(game.path()), kNothingFound);
  // A crash report that is not UTF-8 is found, with an empty preview.
  crash("crash.txt", "GLFW error \xFF\n");
  EXPECT_EQ(analyze_latest_crash(game.path()), found_report("crash.txt"));
  // A crash folder that cannot be listed is no crash report.
  TempDir other;
  spit(other / "crash-reports", "not a folder");
  spit(other / "logs" / "latest.log", "GLFW error 1\n");
  EXPECT_EQ(analyze_latest_crash(other.path()), rule_result(3, ""));
}

}  // namespace
}  // namespace qm::mods
