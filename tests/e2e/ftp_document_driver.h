#pragma once
// The OBEX frontend's File Transfer document, run in the test's process on a machine, as a user
// drives it: commands on the local or remote pane, the transfer and delete questions answered
// "always" and "yes", every other question the document asks kept. Kept apart from the tests'
// own headers: the frontend's Windows names do not mix with the stack's kernel ones.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zeq::e2e::test {

class FtpDocumentDriver {
public:
    enum class Pane { Local, Remote };

    // The document on the machine of `root` (the process's machine from now on), its File
    // Transfer client role taken, `password` remembered for the next session and `localFolder`
    // (such as C:\work) its local folder; the texts and dialog templates are the program ZeqObex's,
    // beside the test.
    FtpDocumentDriver(const std::filesystem::path& root, const std::string& password, const std::string& localFolder);
    ~FtpDocumentDriver();
    FtpDocumentDriver(const FtpDocumentDriver&) = delete;
    FtpDocumentDriver& operator=(const FtpDocumentDriver&) = delete;

    // Runs the document's messages until a session is open and its chain has ended, the remote
    // folder listed (`seconds` at most).
    bool AwaitIdle(int seconds);
    void Transfer(Pane from, const std::vector<std::string>& names, bool move);
    void Delete(Pane pane, const std::vector<std::string>& names);
    void CreateRemoteFolder(const std::string& name);
    // Ends the session and waits for its end.
    bool EndSession(int seconds);

    std::string LocalPath() const;
    std::string RemotePath() const;
    bool RemoteLists(const std::string& name) const;
    // What the document showed that no script answered, and where its chain stands.
    std::vector<std::string> Unanswered() const;
    std::string State() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace zeq::e2e::test
