// One launcher per data folder. Two launchers on one folder would both
// write the settings, the hash cache and the mods, and start a second game
// over the first one's log. The first start holds a lock file in the folder
// and listens on a local socket private to the user; a later start asks it
// for its window and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class QLockFile;
class QLocalSocket;

namespace novrel::webapp {

namespace fs = std::filesystem;

// The socket's name: the same for every start on `data_dir` by this user,
// different for another folder or another user.
QString launcher_socket_name(const fs::path& data_dir);

// Held by the launcher of a data folder for as long as it runs.
class LauncherInstance final : public QObject {
public:
    // Called on the GUI thread when a later start asks for the window; true
    // when shown, false when this launcher is ending (the later start then
    // waits for the folder instead).
    using Request = std::function<bool()>;

    LauncherInstance(std::unique_ptr<QLockFile> lock, const QString& name);
    ~LauncherInstance() override;

    // False when later starts cannot reach this launcher (no lock, or the
    // socket could not be made).
    bool listening() const;
    // Until this is set, later starts are asked to try again.
    void on_request(Request request);
    // Leaves the folder to the next start (at the launcher's normal end).
    void release();

private:
    void answer(QLocalSocket* socket);

    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    Request request_;
};

struct HandOver {
    std::unique_ptr<LauncherInstance> held;  // this start is the folder's launcher
    int exit_code = 0;                       // otherwise it ends with this code
};

// Makes this start the launcher of `data_dir` (a lock left by a launcher that
// was killed is taken over), or asks the running one to show its window and
// tells this start to end. Waits at most `patience` for a running launcher
// that is still opening, or ending after its update. Needs the QApplication.
HandOver hand_over_to_running_launcher(const fs::path& data_dir,
                                       std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace novrel::webapp
