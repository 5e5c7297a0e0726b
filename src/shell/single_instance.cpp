#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>

namespace velmora::shell {
namespace {

constexpr int kWaitMs = 3000;

}  // namespace

SingleInstance::SingleInstance(const std::string& key) {
  QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256);
  name_ = QStringLiteral("velmora-") + QString::fromLatin1(digest.toHex().left(16));
  lock_ = std::make_unique<QLockFile>(QDir(QDir::tempPath()).filePath(name_ + QStringLiteral(".lock")));
  // A running copy holds its lock for as long as it runs.
  lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::TryBecomeFirst() {
  // tryLock removes a lock whose owner process no longer exists.
  return lock_->tryLock(0);
}

bool SingleInstance::SendToFirst(const std::vector<std::string>& args) {
  QJsonArray list;
  for (const auto& a : args) list.append(QString::fromStdString(a));
  QByteArray message = QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n';
  // The first copy may hold the lock a moment before it listens.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kWaitMs) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(500)) {
      QThread::msleep(50);
      continue;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(kWaitMs)) return false;
    while (!socket.canReadLine()) {
      if (!socket.waitForReadyRead(kWaitMs)) return false;
    }
    return socket.readLine().trimmed() == "ok";
  }
  return false;
}

bool SingleInstance::Listen(Handler on_args) {
  // A socket file left by a crashed copy would make listen fail.
  QLocalServer::removeServer(name_);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) return false;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, on_args] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, on_args] {
        if (!socket->canReadLine()) {
          // A peer that sends endless garbage without a line end is dropped.
          if (socket->bytesAvailable() > (1 << 20)) socket->abort();
          return;
        }
        QByteArray line = socket->readLine();
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isArray()) return;
        std::vector<std::string> args;
        for (const auto& v : doc.array()) args.push_back(v.toString().toStdString());
        on_args(args);
      });
    }
  });
  return true;
}

}  // namespace velmora::shell
