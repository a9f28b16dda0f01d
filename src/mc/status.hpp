// The "launch-status" event: what the installation and launch are doing, as a percent and a
// sentence for the page's progress bar. Every step text the stages send is defined here.
#pragma once

#include "platform/page_call.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm::mc {

inline constexpr std::string_view kLaunchStatusEvent = "launch-status";

// Step texts, by the percent they are sent with.
inline constexpr std::string_view kStepCheckJava = "Проверка Java 21...";                             // 8
inline constexpr std::string_view kStepDownloadJava = "Скачивание Eclipse Temurin Java 21 JRE...";    // 14
inline constexpr std::string_view kStepUnpackJava = "Распаковка Java 21...";                          // 22
inline constexpr std::string_view kStepCheckMod = "Проверка целостности QuillMarrow (SHA-256)...";   // 28
inline constexpr std::string_view kStepDownloadMod = "Скачивание актуальной версии мода...";         // 34
inline constexpr std::string_view kStepCheckProfiles = "Проверка профиля Minecraft и Fabric...";      // 40
inline constexpr std::string_view kStepDownloadClient = "Скачивание клиента Minecraft 1.21.11...";    // 46
inline constexpr std::string_view kStepDownloadLoader = "Скачивание профиля Fabric Loader...";        // 52
inline constexpr std::string_view kStepCheckLibraries = "Проверка библиотек Minecraft & Fabric...";   // 58
inline constexpr std::string_view kStepDownloadAssetIndex = "Скачивание индекса ассетов...";          // 64
inline constexpr std::string_view kStepAssetsStart = "Скачивание ассетов Minecraft (0/{})...";        // 68
inline constexpr std::string_view kStepAssetsProgress = "Скачивание ассетов Minecraft ({}/{})...";    // 68 to 88
inline constexpr std::string_view kStepPrepareLaunch = "Подготовка запуска Minecraft...";             // 92
inline constexpr std::string_view kStepLaunching = "Игра запускается!";                               // 100
inline constexpr std::string_view kStepVerified = "Все файлы игры проверены и восстановлены!";        // 100

// The event's payload: {"progress":N,"step":"..."} (keys in byte order).
std::string status_payload(std::string_view step, std::uint8_t progress);

// Sends one "launch-status" event through the application handle. Never fails: a missing handle
// or a failed send is ignored. Safe to call from any thread.
void emit_status(EventSink* app, std::string_view step, std::uint8_t progress);
void emit_status(const std::shared_ptr<EventSink>& app, std::string_view step, std::uint8_t progress);

// Asset-object progress: whether the done-th finished download of `total` is reported (every 20th
// and the last), and its percent, min(68 + done * 20 / max(total, 1), 88).
bool asset_step_reported(std::uint64_t done, std::uint64_t total);
std::uint8_t asset_step_percent(std::uint64_t done, std::uint64_t total);

}  // namespace qm::mc
