/*
 * Writes every error line to standard error and, after start_log(), to a per-run log file that is
 * opened at the first stored line. One mutex guards all the state here and is taken by each public
 * function, so lines from several threads are not interleaved. Qt's own messages reach the same
 * path through the installed handler.
 */
#include "platform/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
bool g_started = false;
std::unique_ptr<QFile> g_file;  // made at the first line
QString g_path;

QString new_log_path() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
  return data + QStringLiteral("/logs/updater_%1_%2.txt")
                    .arg(stamp)
                    .arg(QCoreApplication::applicationPid());
}

// Stores `text` in the log file, one "[WARNING]" line per line. Needs g_mutex.
void store_locked(std::string_view text) {
  if (!g_file) {
    g_path = new_log_path();
    QDir().mkpath(QFileInfo(g_path).absolutePath());
    g_file = std::make_unique<QFile>(g_path);
    if (!g_file->open(QIODevice::Append | QIODevice::Text)) {
      // Nowhere to keep it; standard error still has the line.
      g_file.reset();
      // Clearing g_started makes later lines skip the file instead of trying to open it again.
      g_started = false;
      return;
    }
  }
  const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
  for (const QString& line : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    g_file->write((time + QStringLiteral(" [WARNING] ") + line + QLatin1Char('\n')).toUtf8());
  }
  g_file->flush();
}

void qt_message_handler(QtMsgType, const QMessageLogContext&, const QString& message) {
  // The message type is ignored: every Qt message is stored as a warning line.
  log_error_line(message.toStdString());
}

}  // namespace

void start_log() {
  std::lock_guard lock(g_mutex);
  g_started = true;
  qInstallMessageHandler(qt_message_handler);
}

void log_error_line(std::string_view line) {
  std::lock_guard lock(g_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
  if (g_started) store_locked(line);
}

std::string log_file_path() {
  std::lock_guard lock(g_mutex);
  return g_path.toStdString();
}

}  // namespace platform
