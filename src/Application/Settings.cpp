// Loading, saving, resetting and deleting the settings through RegistryKey.
//
// The value table drives all four, so a value can never be read under one
// name and written under another.
#include "Application/Settings.h"

#include "Application/Path.h"
#include "Application/RegistryKey.h"
#include "platform/Registry.h"
#include "platform/System.h"

namespace Lk {
namespace {

using namespace Platform;

// Moves the process-wide Settings record to and from the registry. Each kValues row ties a value
// name to a member pointer; loadSettings, saveSettings and saveRunValues walk these rows and leave
// the single transfer to readValue or writeValue. Loading first resets the record, so values
// absent from the store keep their defaults. saveSettings writes nothing while temporaryMode is
// set, whereas saveRunValues writes its few values regardless. The file class key is handled apart
// from the table, by writeFileClass and deleteSettings.
#define DW(field) {#field, &Settings::field, nullptr, 4, false}
// The size is the limit passed to queryValue when reading, and the final true sends the text
// through the path conversions in both directions.
#define SZ(field, size) {#field, nullptr, &Settings::field, size, true}

// Exactly one of the two member pointers is set in each row, and the name is the field's own
// spelling, so renaming a field also renames its stored value.
const SettingValue kValues[] = {
    DW(FirstRun), DW(Version), DW(ShowPassword), DW(PasswordModeDefault), DW(SavePasswordHistory),
    DW(ProgressTop), DW(ProgressLeft), SZ(Path, 260), SZ(LiteralPath, 520), DW(Destination),
    DW(Removable), DW(Remote), DW(AutoOpen), DW(OpenDesktop), DW(AutoCreate), DW(AutoCreateSmart),
    DW(AutoCreateOne), DW(RemoveNumber), SZ(Temporary, 260), DW(ConfirmOverwrite), DW(RecentNoConfirm),
    DW(ConfirmSuccess), DW(ConfirmTemporary), DW(RecurDirectory), DW(ConfirmRecurDirectory),
    DW(PreserveHierarchy), DW(RecurArchive), DW(ConfirmRecurArchive), DW(DeleteArchive), DW(Attributes),
    DW(TimeStamp), DW(KeepErrorFiles), DW(EUCAware), DW(ForceOverwrite), DW(DecodeClipboard), DW(ErrorLog),
    SZ(LogFileName, 260), DW(ContextMenu), DW(ContextForAll), DW(DragDropMenu), DW(DrapDropForAll),
    DW(DrapDropFlat), DW(Associations),
};

#undef DW
#undef SZ

bool readValue(const RegistryKey& key, Settings& s, const SettingValue& v)
{
    if (v.dword != nullptr)
        return key.queryDword(s.*v.dword, v.name) == RegError::Success;
    // Read into a local first, so a failed query leaves the default in the record untouched.
    std::string stored;
    if (key.queryValue(stored, v.name, v.bufferSize) != RegError::Success)
        return false;
    s.*v.text = v.isPath ? Platform::commandTextToPath(stored) : stored;
    return true;
}

bool writeValue(RegistryKey& key, const Settings& s, const SettingValue& v)
{
    if (v.dword != nullptr)
        return key.setDword(s.*v.dword, v.name) == RegError::Success;
    const std::string& text = s.*v.text;
    return key.setString(v.isPath ? Platform::pathToCommandText(text) : text, v.name) == RegError::Success;
}

// The std::string makes this compare characters; two const char pointers would compare addresses.
bool isNamed(const SettingValue& v, const char* name) { return std::string(v.name) == name; }

bool openOptions(RegistryKey& key)
{
    return key.open(kCurrentUser, kOptionsKey) == RegError::Success ||
           key.create(kCurrentUser, kOptionsKey) == RegError::Success;
}

// A class key under HKEY_CLASSES_ROOT, or for this user alone where the
// system refuses the write there (it then reaches HKEY_CLASSES_ROOT merged).
long createClassKey(RegistryKey& key, const std::string& subkey)
{
    long rc = key.create(kClassesRoot, subkey);
    // Only AccessDenied leads to the per-user key, for example Software\Classes\QuibDecompressor;
    // any other error goes back to the caller.
    return rc == RegError::AccessDenied ? key.create(kCurrentUser, "Software\\Classes\\" + subkey) : rc;
}

// The file class that associated extensions point to.
bool writeFileClass(const std::string& program)
{
    RegistryKey key;
    bool ok = createClassKey(key, kFileClassKey) == RegError::Success &&
              key.setString("アーカイブ", "") == RegError::Success;
    // close() stands first so that it runs even after a failed write. In the same way ok comes
    // last in the steps below, so one failure is remembered without skipping the remaining keys.
    ok = key.close() == RegError::Success && ok;
    ok = createClassKey(key, std::string(kFileClassKey) + "\\DefaultIcon") == RegError::Success &&
         key.setString(program + ",1", "") == RegError::Success && ok;
    ok = key.close() == RegError::Success && ok;
    // The program goes in unquoted and only the argument is quoted: C:\Q\QUIB.EXE gives
    // C:\Q\QUIB.EXE "%1". saveSettings therefore passes the short path name.
    ok = createClassKey(key, std::string(kFileClassKey) + "\\shell\\open\\command") == RegError::Success &&
         key.setString(program + " \"%1\"", "") == RegError::Success && ok;
    return key.close() == RegError::Success && ok;
}

} // namespace

Settings& settings()
{
    // Constructed on the first call and shared by all callers; the fields themselves have no lock.
    static Settings s;
    return s;
}

const SettingValue* settingValues(size_t& count)
{
    count = sizeof kValues / sizeof kValues[0];
    return kValues;
}

void resetSettings()
{
    Settings& s = settings();
    // Replaces the run-time fields too: temporaryMode returns to true, the password is emptied and
    // both decisions go back to Ask.
    s = Settings();
    s.Temporary = Platform::temporaryDirectory();
    s.desktopDirectory = Platform::desktopDirectory();
    std::string program = Platform::programPath();
    s.helpFile = program.empty() ? std::string("quib.hlp") : directoryPart(program, true) + "quib.hlp";
}

// False means only that the store was damaged. A missing options key is an ordinary first run and
// returns true with the defaults in place.
bool loadSettings()
{
    resetSettings();
    Settings& s = settings();
    bool storeDamaged = Platform::registryLoadFailed();
    {
        RegistryKey fileClass;
        // Remembered for saveSettings, which rewrites the file class only if it was present at
        // load time.
        s.fileClassMissing = fileClass.open(kClassesRoot, kFileClassKey) != RegError::Success;
    }
    // A store that exists but could not be read whole is no first run: the
    // run goes on with the defaults for what was lost.
    if (storeDamaged)
        s.FirstRun = 0;
    RegistryKey key;
    if (key.open(kCurrentUser, kOptionsKey) != RegError::Success)
        return !storeDamaged;
    // Values missing from the key (a file written by hand with only the
    // values it cares about) keep their defaults, silently; only the
    // first-run mark is taken as done once the key exists.
    s.FirstRun = 0;
    bool top = false, left = false;
    for (const SettingValue& v : kValues) {
        bool read = readValue(key, s, v);
        top = top || (read && isNamed(v, "ProgressTop"));
        left = left || (read && isNamed(v, "ProgressLeft"));
    }
    // Both coordinates must have been read: with ProgressTop stored but ProgressLeft missing, the
    // left value is just the default 0 and the position does not count.
    s.progressPositionValid = top && left;
    return !storeDamaged;
}

bool saveSettings()
{
    Settings& s = settings();
    // Reports success although nothing is written, so callers cannot tell a skipped save from a
    // completed one.
    if (s.temporaryMode)
        return true;
    RegistryKey key;
    if (!openOptions(key))
        return false;
    bool ok = true;
    std::string program = Platform::programPath();
    // The first save records the program's directory and clears the mark in both the record and
    // the store, so later saves skip this block.
    if (s.FirstRun) {
        key.setString(program.empty() ? std::string() : Platform::pathToCommandText(directoryPart(program, true)),
                      "Location");
        s.FirstRun = 0;
        ok = key.setDword(0, "FirstRun") == RegError::Success;
    }
    if (!s.fileClassMissing) {
        std::string shortProgram = program.empty() ? std::string() : Platform::shortPathName(program);
        // Without a short path the file class is not written and the save reports false, yet the
        // values below are still stored.
        ok = !shortProgram.empty() && writeFileClass(Platform::pathToCommandText(shortProgram)) && ok;
    }
    // Stamped before the loop, which then writes it through the Version row.
    s.Version = s.currentVersion;
    for (const SettingValue& v : kValues) {
        // FirstRun was dealt with above, and the window position is left to saveRunValues.
        if (isNamed(v, "FirstRun") || isNamed(v, "ProgressTop") || isNamed(v, "ProgressLeft"))
            continue;
        ok = writeValue(key, s, v) && ok;
    }
    return key.close() == RegError::Success && ok;
}

// Stores the three password options and the window position without testing temporaryMode, so they
// persist even when the other settings of the run are temporary.
bool saveRunValues()
{
    Settings& s = settings();
    RegistryKey key;
    if (!openOptions(key))
        return false;
    bool ok = true;
    for (const SettingValue& v : kValues) {
        if (isNamed(v, "ShowPassword") || isNamed(v, "PasswordModeDefault") || isNamed(v, "SavePasswordHistory") ||
            isNamed(v, "ProgressTop") || isNamed(v, "ProgressLeft"))
            ok = writeValue(key, s, v) && ok;
    }
    return key.close() == RegError::Success && ok;
}

void deleteSettings()
{
    // HKEY_CLASSES_ROOT\QuibDecompressor with everything below it.
    {
        RegistryKey probe;
        // The class is removed only if it can be opened; deleteTree then takes its name relative
        // to the opened parent.
        if (probe.open(kClassesRoot, kFileClassKey) == RegError::Success) {
            probe.close();
            RegistryKey cls;
            cls.open(kClassesRoot, "");
            cls.deleteTree(kFileClassKey);
        }
    }
    RegistryKey maker;
    if (maker.open(kCurrentUser, kMakerKey) == RegError::Success) {
        maker.deleteTree("quib");
        std::string name;
        // Asks for the first subkey left after the removal. If there is one, the maker key stays;
        // values held directly in it are not looked at.
        bool empty = maker.enumKey(0, name) == RegError::NoMoreItems;
        maker.close();
        if (empty) {
            RegistryKey software;
            if (software.open(kCurrentUser, "Software") == RegError::Success)
                software.deleteTree("Larkspire");
        }
    }
    resetSettings();
}

// Bypasses both the table and the record: the text is stored exactly as given, without path
// conversion, and the options key is created if needed.
bool writeStringValue(const std::string& name, const std::string& text)
{
    RegistryKey key;
    if (!openOptions(key))
        return false;
    bool ok = key.setString(text, name) == RegError::Success;
    return key.close() == RegError::Success && ok;
}

bool readStringValue(const std::string& name, std::string& text, size_t bufferSize)
{
    RegistryKey key;
    // Opens without creating, so a mere lookup never leaves an empty options key behind.
    if (key.open(kCurrentUser, kOptionsKey) != RegError::Success)
        return false;
    return key.queryValue(text, name, bufferSize) == RegError::Success;
}

} // namespace Lk
