#pragma once
// Installs the sections of an opened INF: Needs (sections of this INF or of those its Include
// names), then DelFiles, CopyFiles, DelReg, AddReg, and the section's ".Services" with DelService
// and AddService. Folders come from [DestinationDirs] by directory id: 01 the INF's folder (or
// the folder given when it was opened), 10 the Windows folder, 11 the system folder, 12 its
// drivers folder, ids set by SetDirID, and 16384 + CSIDL for the shell folders. A line that
// fails ends its section with a failure and a line in the log. Where the registry lines and the
// services go is the install's target: the machine's registry and service control manager, or a
// record of them (setup-machine writes a machine from it before the machine runs).
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "setup/zeqadd32/InfFile.h"
#include "setup/zeqadd32/RegLine.h"

namespace zeq::setup {

// The log lines of the set-up DLL (the Windows folder's "zeqadd32.log", appended to), or of a tool
// that sent them to a stream of its own by LogTo.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogTo(std::FILE* stream);

// The Windows path of a shell folder by its CSIDL, without a trailing backslash; empty for one
// this DLL does not know.
std::string ShellFolder(int csidl);

// A service as an AddService line and its install section give it.
struct ServiceSpec {
    std::string name;
    std::string displayName;
    DWORD type = 0;
    DWORD start = 0;
    DWORD errorControl = 0;
    std::string binary;
};

// What an install does besides its files.
class InstallTarget {
public:
    virtual ~InstallTarget() = default;
    // The whole text of an INF file; nullopt when it cannot be read.
    virtual std::optional<std::string> ReadInf(const std::string& path) = 0;
    // Whether CopyFiles and DelFiles are done (a record of the registry leaves the files alone).
    virtual bool DoesFiles() const = 0;
    // Writes or deletes what one registry line says in the key `path` of `root` (an HKR line's key
    // already found); false with the reason.
    virtual bool Apply(HKEY root, const std::string& path, const RegLine& line, std::string& reason) = 0;
    // 0, ERROR_SERVICE_EXISTS or the error that refused it.
    virtual DWORD CreateService(const ServiceSpec& service) = 0;
    // The service stopped and gone (one not there counts as gone); false when it stays.
    virtual bool DeleteService(const std::string& name) = 0;
    // A section added drivers: the root devices waiting for one start.
    virtual void DriversAdded() = 0;
};

// The machine the program runs on (its system host's registry, services and devices).
InstallTarget& MachineTarget();

class InfInstaller {
public:
    // The INF's path and the folder its files come from (empty: the INF's own folder); the target
    // outlives the installer.
    static std::unique_ptr<InfInstaller> Open(const std::string& path, const std::string& folder,
                                              InstallTarget& target = MachineTarget());

    void SetDirId(DWORD id, const std::string& folder) { m_dirIds[id] = folder; }
    // Runs an install section; when it added a driver's service, the root device node is
    // enumerated again, so that root devices the section named start with their drivers.
    bool Install(const std::string& section);
    // The folder of a directory id (an installer's or a standard one); empty when unknown.
    std::string DirIdFolder(DWORD id) const;
    const InfFile& Inf() const { return m_inf; }

private:
    InfInstaller(InfFile inf, std::string infFolder, std::string sourceFolder, InstallTarget& target);

    bool InstallSection(const InfFile& inf, const std::string& section, int depth);
    bool Needs(const InfFile& inf, const std::string& section, int depth);
    bool FileLists(const InfFile& inf, const std::string& section, bool copy);
    bool CopyList(const InfFile& inf, const std::string& list, const std::string& destination);
    bool DeleteList(const InfFile& inf, const std::string& list, const std::string& destination);
    bool RegLists(const InfFile& inf, const std::string& section, const char* key, HKEY relative,
                  const std::string& relativePath);
    // One registry line to the target, an HKR line under `relative`\`relativePath`.
    bool ApplyRegLine(const RegLine& line, HKEY relative, const std::string& relativePath, std::string& reason);
    bool Services(const InfFile& inf, const std::string& section);
    bool AddService(const InfFile& inf, const std::vector<std::string>& fields);
    bool DelService(const std::vector<std::string>& fields);

    // The destination of a file list: [DestinationDirs] for it, else DefaultDestDir, else 11.
    std::optional<std::string> Destination(const InfFile& inf, const std::string& list);
    // %dirid% in a path replaced by its folder.
    std::string WithDirIds(const std::string& text) const;
    const InfFile* IncludedWith(const std::string& section, const InfFile& inf);

    InfFile m_inf;
    InstallTarget& m_target;
    std::string m_infFolder;
    std::string m_sourceFolder;
    std::map<DWORD, std::string> m_dirIds;
    std::vector<std::unique_ptr<InfFile>> m_included;
    bool m_addedDriver = false;  // by the section Install runs
};

}  // namespace zeq::setup
