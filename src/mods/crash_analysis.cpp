#include "mods/crash_analysis.hpp"

#include "mods/logs.hpp"

namespace qm::mods {

const std::array<CrashRule, 6> kCrashRules{{
    {{"OutOfMemoryError", "Java heap space", ""},
     "Нехватка оперативной памяти (OutOfMemoryError)",
     "Выделено недостаточно ОЗУ для Minecraft с модами или текстур-паком.",
     "increase_ram",
     "Увеличить ОЗУ до 6144 MB"},
    {{"UnsupportedClassVersionError", "", ""},
     "Неподходящая версия Java",
     "Minecraft 1.21.11 требует Java 21. В настройках могла быть указана старая Java.",
     "reset_java",
     "Сбросить на встроенную Java 21"},
    {{"Mixin apply failed", "MixinTransformerError", ""},
     "Конфликт Mixin-патчей модов",
     "Один из установленных сторонних модов несовместим с версией 1.21.11 или конфликтует. Проверьте вкладку «Моды».",
     "repair_game",
     "Проверить файлы игры"},
    {{"GLFW error", "WGL:", "Pixel format not accelerated"},
     "Ошибка графического драйвера OpenGL / GLFW",
     "Обновите драйвер видеокарты (NVIDIA / AMD / Intel) и закройте конфликтующие оверлеи.",
     "",
     ""},
    {{"Provider already closed", "", ""},
     "Старый баг перезагрузки ресурс-пака шрифта",
     "Исправлено в QuillMarrow 1.1.4+. Нажмите «Починить игру» или запустите игру для обновления мода.",
     "repair_game",
     "Обновить и проверить игру"},
    {{"ClassNotFoundException", "NoClassDefFoundError", ""},
     "Отсутствует библиотека или зависимость мода",
     "Проверьте наличие Fabric API или запустите проверку целостности файлов.",
     "repair_game",
     "Починить файлы игры"},
}};

// The keys the page reads, in the order they are written.
constexpr auto kFields = std::to_array<json::Field<CrashAnalysis>>({
    json::field<&CrashAnalysis::has_crash>("hasCrash"),
    json::field<&CrashAnalysis::file_name>("fileName"),
    json::field<&CrashAnalysis::summary>("summary"),
    json::field<&CrashAnalysis::hint>("hint"),
    json::field<&CrashAnalysis::action_id>("actionId"),
    json::field<&CrashAnalysis::action_label>("actionLabel"),
});

json::OrderedJson to_json(const CrashAnalysis& a) { return json::write_record(a, kFields); }

CrashAnalysis analyze_text(std::string_view examined, const std::string* crash_file) {
  const std::string file_name = crash_file != nullptr ? *crash_file : std::string();
  for (const auto& rule : kCrashRules) {
    for (auto marker : rule.markers) {
      if (marker.empty() || examined.find(marker) == std::string_view::npos) continue;
      return CrashAnalysis{true,
                           file_name,
                           std::string(rule.summary),
                           std::string(rule.hint),
                           std::string(rule.action_id),
                           std::string(rule.action_label)};
    }
  }
  if (crash_file != nullptr) {
    return CrashAnalysis{true, file_name, "Найден краш-репорт",
                         "Скопируйте отчёт и прикрепите его в раздел поддержки на сайте.", "", ""};
  }
  return CrashAnalysis{false, "", "Ошибок не обнаружено",
                       "Свежих краш-репортов нет. Если игра вылетела, скопируйте лог для поддержки.", "", ""};
}

CrashAnalysis analyze_latest_crash(const std::optional<std::filesystem::path>& game_dir) {
  std::optional<CrashReportInfo> crash;
  if (auto c = read_latest_crash(game_dir)) crash = std::move(*c);
  std::string log = read_latest_log(game_dir).value_or(std::string());
  if (!crash) return analyze_text(log, nullptr);
  std::string examined;
  examined.reserve(crash->preview.size() + 1 + log.size());
  examined.append(crash->preview).append("\n").append(log);
  return analyze_text(examined, &crash->file_name);
}

}  // namespace qm::mods
