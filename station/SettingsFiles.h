#pragma once
// The two files that connect the product key with the world outside:
//  - the import file "ZARNPPC.cfg" in the data folder, applied once at start
//    and then consumed;
//  - the export "ZarnRegistry.reg", a REGEDIT4 script of the whole product
//    key and its profiles, written on the models with a persistent store.
//
// Import file: whitespace-separated tokens taken in pairs, key then value.
// One leading and one trailing quote (" or ') are removed from a value. Only
// "IpAddress", "Port", "IpAddress2", "Port2", "sProxyUid" and "sProxyPwd" are
// written (the password protected); a pair is refused when its value is empty
// after the quotes are removed, the key is over kMaxImportKeyChars, the value
// over kMaxImportValueChars, or either holds a control character.
//
// Both run on the user-interface thread (start-up and the save paths).
#include <memory>
#include <string>

#include "RegistryStore.h"

inline constexpr const char* kImportFileName = "ZARNPPC.cfg";
inline constexpr const char* kExportFileName = "ZarnRegistry.reg";
inline constexpr size_t kMaxImportKeyChars = 31;
inline constexpr size_t kMaxImportValueChars = 63;
inline constexpr size_t kMaxImportFileBytes = 64 * 1024;

struct CImportReport {
    bool found = false;     // an import file was there
    bool consumed = false;  // it was taken away (renamed aside, then deleted)
    int written = 0;        // settings written
    int refused = 0;        // pairs refused (unknown keys are ignored, not refused)
};

// "ZARNPPC.cfg" in the data folder.
std::string ImportFilePath();

// The export for a device model text: the persistent-store folder that the
// model names, below the data folder; empty for models without one.
std::string ExportFilePath(const std::string& model);

// Applies the import file to the product key when it is present. The file is
// first renamed aside, so that a file that cannot be deleted is never applied
// a second time; when it cannot be renamed it is not applied at all.
// An empty store means the user's settings store.
CImportReport ImportSettingsFile(const std::string& path = ImportFilePath(),
                                 std::shared_ptr<zarn::platform::RegistryStore> store = nullptr);

// The REGEDIT4 script of the product key and its profiles. Data holding a
// control character is written in the hex(1) form, so no value can break a
// line or start a section; a name or profile holding one is left out (traced).
// Passwords are written in their protected form only.
std::string FormatRegistryScript(zarn::platform::RegistryStore& store);

// Writes the script to `path`: a private temporary file beside it (mode
// 0600), synced, then renamed over it, so the previous export stays whole
// until the new one is. True when the file was written.
bool ExportSettingsTo(const std::string& path,
                      std::shared_ptr<zarn::platform::RegistryStore> store = nullptr);

// The export for this device's model (platform DeviceModel()); false when
// the model has no persistent store or the file could not be written.
bool ExportSettings(std::shared_ptr<zarn::platform::RegistryStore> store = nullptr);
