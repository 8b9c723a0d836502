#pragma once
// An install's registry work written down instead of done: the keys and values its registry lines
// write, the keys the service control manager makes for its services (as it makes them), and the
// keys and values it deletes, as REGEDIT4 text in the order the install does them. File lists are
// left alone, and INF files are read by their Linux paths (a backslash parts folders too). A
// machine imports the text before it runs (scripts/setup-machine), so a machine set
// up that way holds what the install client writes, from the one INF.
//
// The record knows only what it wrote: a line that keeps a value already there keeps only one the
// record holds, and a line that only overwrites writes only over one the record holds.
#include <map>
#include <string>

#include "platform/registry/regedit4.h"
#include "setup/zeqadd32/InfInstaller.h"

namespace zeq::setup {

class RegistryRecord final : public InstallTarget {
public:
    std::optional<std::string> ReadInf(const std::string& path) override;
    bool DoesFiles() const override { return false; }
    bool Apply(HKEY root, const std::string& path, const RegLine& line, std::string& reason) override;
    DWORD CreateService(const ServiceSpec& service) override;
    bool DeleteService(const std::string& name) override;
    void DriversAdded() override {}

    // What was recorded, and its REGEDIT4 text in the process's ANSI code page.
    const reg::RegFile& File() const { return m_file; }
    std::string Text() const;

private:
    // The key's entry to add values to: the last entry when it is that key, else a new one.
    reg::RegFileKey& KeyToFill(const std::string& key);
    void SetValue(const std::string& key, const std::string& name, DWORD type, const std::vector<BYTE>& data);
    void DeleteValue(const std::string& key, const std::string& name);
    void DeleteKey(const std::string& key);

    reg::RegFile m_file;
    std::map<std::string, bool> m_values;  // by "KEY\NAME" folded: whether the record holds it
};

}  // namespace zeq::setup
