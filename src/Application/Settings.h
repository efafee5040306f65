// The one process-wide settings record: one field per stored value (the
// field names are the value names) plus the run-time fields.
#pragma once

#include "Application/Decision.h"

#include <cstdint>
#include <string>

namespace Lk {

constexpr uint32_t kCurrentVersion = 0x01050200;
constexpr uint32_t kOldSettingsVersion = 0x01030000;
constexpr const char* kOptionsKey = "Software\\Larkspire\\quib";
constexpr const char* kMakerKey = "Software\\Larkspire";
constexpr const char* kFileClassKey = "QuibDecompressor";

struct Settings {
    // Stored values, in table order.
    uint32_t FirstRun = 1;
    uint32_t Version = kCurrentVersion;
    uint32_t ShowPassword = 0;
    uint32_t PasswordModeDefault = 1;
    uint32_t SavePasswordHistory = 0;
    uint32_t ProgressTop = 0;
    uint32_t ProgressLeft = 0;
    std::string Path;
    std::string LiteralPath;
    uint32_t Destination = 0;
    uint32_t Removable = 1;
    uint32_t Remote = 1;
    uint32_t AutoOpen = 1;
    uint32_t OpenDesktop = 0;
    uint32_t AutoCreate = 1;
    uint32_t AutoCreateSmart = 1;
    uint32_t AutoCreateOne = 0;
    uint32_t RemoveNumber = 0;
    std::string Temporary;
    uint32_t ConfirmOverwrite = 1;
    uint32_t RecentNoConfirm = 0;
    uint32_t ConfirmSuccess = 0;
    uint32_t ConfirmTemporary = 1;
    uint32_t RecurDirectory = 1;
    uint32_t ConfirmRecurDirectory = 1;
    uint32_t PreserveHierarchy = 1;
    uint32_t RecurArchive = 1;
    uint32_t ConfirmRecurArchive = 1;
    uint32_t DeleteArchive = 1;
    uint32_t Attributes = 1;
    uint32_t TimeStamp = 1;
    uint32_t KeepErrorFiles = 0;
    uint32_t EUCAware = 0;
    uint32_t ForceOverwrite = 0;
    uint32_t DecodeClipboard = 0;
    uint32_t ErrorLog = 0;
    std::string LogFileName;
    uint32_t ContextMenu = 0;
    uint32_t ContextForAll = 1;
    uint32_t DragDropMenu = 0;
    uint32_t DrapDropForAll = 1;
    uint32_t DrapDropFlat = 0;
    uint32_t Associations = 0xFFF;

    // Run-time fields (never stored).
    bool temporaryMode = true;
    bool interactive = true;
    bool interactiveAvailable = true; // false without a user to ask: -i+ cannot turn questions on
    std::string password; // at most 255 bytes
    Decision passwordDecision = Decision::Ask;
    Decision overwriteDecision = Decision::Ask;
    uint32_t currentVersion = kCurrentVersion;
    std::string desktopDirectory;
    std::string helpFile;
    bool progressPositionValid = false;
    bool fileClassMissing = false;
};

// The process's record.
Settings& settings();

bool loadSettings();
bool saveSettings();
bool saveRunValues();
void resetSettings();
void deleteSettings();
bool writeStringValue(const std::string& name, const std::string& text);
bool readStringValue(const std::string& name, std::string& text, size_t bufferSize);

// One row of the value table, for the store and for tests that walk it.
struct SettingValue {
    const char* name;
    uint32_t Settings::*dword; // null for a string
    std::string Settings::*text;
    size_t bufferSize;
    bool isPath; // stored in the platform's own path form
};
const SettingValue* settingValues(size_t& count);

} // namespace Lk
