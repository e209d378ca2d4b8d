#include "ui/webapp/qt/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <cstdio>
#include <system_error>

#include "common/path_text.h"

namespace novrel::webapp {

namespace {

constexpr char LOCK_FILE[] = "launcher.lock";
// A later start asks with one line; the launcher answers with one line.
constexpr char ASK[] = "show";
constexpr char SHOWN[] = "shown";
constexpr char ENDING[] = "ending";
constexpr char LATER[] = "later";  // still opening: ask again
constexpr qint64 MAX_LINE = 64;
constexpr int ANSWER_MS = 1000;
constexpr unsigned long RETRY_MS = 100;

QString qt_path(const fs::path& path) { return QString::fromStdString(path_text(path)); }

// What the running launcher answered; empty when it could not be reached.
QByteArray ask_for_window(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(ANSWER_MS)) return {};
    socket.write(QByteArray(ASK) + '\n');
    if (!socket.waitForBytesWritten(ANSWER_MS)) return {};
    QByteArray line;
    while (!line.contains('\n') && line.size() < MAX_LINE && socket.waitForReadyRead(ANSWER_MS))
        line += socket.read(MAX_LINE);
    line += socket.read(MAX_LINE);  // what came with the server's close
    return line.left(line.indexOf('\n')).trimmed();
}

}  // namespace

QString launcher_socket_name(const fs::path& data_dir) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(data_dir, ec);
    if (ec) folder = data_dir;
    // Short: on Unix the name becomes a socket file whose path has a small limit.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QDir::homePath().toUtf8());
    hash.addData(QByteArrayView("\n"));
    hash.addData(QByteArray::fromStdString(path_text(folder)));
    return QStringLiteral("novrel-launcher-") + QString::fromLatin1(hash.result().toHex().left(16));
}

LauncherInstance::LauncherInstance(std::unique_ptr<QLockFile> lock, const QString& name) : lock_(std::move(lock)) {
    // Without the folder's lock, the name may be another launcher's.
    if (!lock_) return;
    // The folder is ours: a socket left by a launcher that was killed goes.
    QLocalServer::removeServer(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name)) {
        std::fprintf(stderr, "Les lancements suivants ne pourront pas montrer cette fenêtre : %s\n",
                     server_.errorString().toStdString().c_str());
        return;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

LauncherInstance::~LauncherInstance() = default;

bool LauncherInstance::listening() const { return server_.isListening(); }

void LauncherInstance::on_request(Request request) { request_ = std::move(request); }

void LauncherInstance::release() {
    server_.close();
    if (lock_) lock_->unlock();
}

void LauncherInstance::answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MAX_LINE) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(MAX_LINE).trimmed();
    if (line != ASK) {
        socket->abort();
        return;
    }
    const char* reply = !request_ ? LATER : request_() ? SHOWN : ENDING;
    socket->write(QByteArray(reply) + '\n');
    socket->disconnectFromServer();  // after what is written has gone
}

HandOver hand_over_to_running_launcher(const fs::path& data_dir, std::chrono::milliseconds patience) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    const QString name = launcher_socket_name(data_dir);
    const QString lock_path = qt_path(data_dir / LOCK_FILE);
    QDeadlineTimer deadline(patience);
    bool unreadable_removed = false;
    for (;;) {
        auto lock = std::make_unique<QLockFile>(lock_path);
        // Held for the launcher's whole life: stale only when its process is
        // gone, never because of its age.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) return {std::make_unique<LauncherInstance>(std::move(lock), name), 0};
        if (lock->error() != QLockFile::LockFailedError) {
            // No lock can be made in the folder (rights, full disk): the
            // launcher runs unguarded rather than not at all.
            std::fprintf(stderr, "Verrou du dossier impossible : %s\n", lock_path.toStdString().c_str());
            return {std::make_unique<LauncherInstance>(nullptr, name), 0};
        }
        const QByteArray reply = ask_for_window(name);
        if (reply == SHOWN) {
            std::fprintf(stderr, "Le launcher est déjà ouvert : sa fenêtre est montrée.\n");
            return {nullptr, 0};
        }
        if (deadline.hasExpired()) {
            qint64 pid = 0;
            QString host, app;
            // A launcher killed while it wrote its lock leaves one that names
            // no process: nothing else would ever remove it.
            if (!unreadable_removed && !lock->getLockInfo(&pid, &host, &app) && lock->removeStaleLockFile()) {
                unreadable_removed = true;
                continue;
            }
            std::fprintf(stderr, "Un launcher est déjà ouvert sur ce dossier mais ne répond pas.\n");
            return {nullptr, 1};
        }
        QThread::msleep(RETRY_MS);
    }
}

}  // namespace novrel::webapp
