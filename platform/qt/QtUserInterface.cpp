/*
 * Carries out the Qt user interface: message boxes, the busy cursor, the cursor position and
 * showing a file in the file manager. Every call that touches widgets first checks that it runs on
 * the QApplication's thread; elsewhere a box gives its cancelling button and a cursor change is
 * only recorded. override_set_ ties each setOverrideCursor to one restoreOverrideCursor, so this
 * object pushes at most one cursor onto Qt's override stack. Showing a file tries D-Bus first,
 * then xdg-open.
 */
#include "platform/qt/QtUserInterface.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include "platform/DetachedProgram.h"
#include "platform/MessageBox.h"

namespace platform::qt {
namespace {

// How long the file manager may take to accept the request over D-Bus.
constexpr int kFileManagerCallTimeoutMs = 5000;

// True only when an application exists, it is a QApplication (widgets need one, and a bare
// QCoreApplication or QGuiApplication will not do), and the caller runs on its thread.
bool OnApplicationThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && qobject_cast<const QApplication*>(app) != nullptr &&
         QThread::currentThread() == app->thread();
}

QMessageBox::Icon IconFor(uint32_t flags) {
  // An icon value outside the four known ones shows no icon.
  switch (flags & mb::kIconMask) {
    case mb::kIconError:
      return QMessageBox::Critical;
    case mb::kIconQuestion:
      return QMessageBox::Question;
    case mb::kIconWarning:
      return QMessageBox::Warning;
    case mb::kIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// One Qt standard button with the Windows id that MessageBox returns when it is clicked.
struct ButtonMapping {
  QMessageBox::StandardButton button;
  int id;
};

// The buttons of a box in their Windows order, with the id each one returns.
std::vector<ButtonMapping> ButtonsFor(uint32_t flags) {
  // Any other button value, OK included, gives a box with just an OK button.
  switch (flags & mb::kButtonsMask) {
    case mb::kOkCancel:
      return {{QMessageBox::Ok, mb::kIdOk}, {QMessageBox::Cancel, mb::kIdCancel}};
    case mb::kYesNoCancel:
      return {{QMessageBox::Yes, mb::kIdYes}, {QMessageBox::No, mb::kIdNo}, {QMessageBox::Cancel, mb::kIdCancel}};
    case mb::kYesNo:
      return {{QMessageBox::Yes, mb::kIdYes}, {QMessageBox::No, mb::kIdNo}};
    default:
      return {{QMessageBox::Ok, mb::kIdOk}};
  }
}

// MB_DEFBUTTON1..3: which button of the box is the default one.
size_t DefaultButtonIndex(uint32_t flags) { return (flags >> 8) & 0x0F; }

bool ShowOverDBus(const QString& file) {
  // The bus connection needs the application object.
  if (QCoreApplication::instance() == nullptr) return false;
  // A missing or unreachable session bus gives false, so the caller falls back to xdg-open.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URIs and a start-up id, which is left empty here.
  call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
  // Blocks for up to kFileManagerCallTimeoutMs; an error reply or a timeout gives false.
  const QDBusMessage reply = bus.call(call, QDBus::Block, kFileManagerCallTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

QtUserInterface::~QtUserInterface() {
  // Pops only the cursor this object pushed, and only where Qt may be touched.
  if (override_set_ && OnApplicationThread()) QGuiApplication::restoreOverrideCursor();
}

int QtUserInterface::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  if (!OnApplicationThread()) return CancelButtonFor(flags);
  // The active modal window comes first, so the box stacks over an open dialog rather than behind
  // it.
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = QApplication::activeWindow();
  QMessageBox box(IconFor(flags), QString::fromUtf8(caption), QString::fromUtf8(text), QMessageBox::NoButton,
                  owner);
  // Keeps the caller's text from being read as rich text.
  box.setTextFormat(Qt::PlainText);
  const std::vector<ButtonMapping> buttons = ButtonsFor(flags);
  std::vector<std::pair<QAbstractButton*, int>> ids;
  for (const ButtonMapping& b : buttons) ids.emplace_back(box.addButton(b.button), b.id);
  // The index comes from bits 8 to 11 of flags: 0x100 gives 1, the second button; an index past
  // the box's buttons, such as 2 on Yes/No, keeps Qt's default.
  const size_t def = DefaultButtonIndex(flags);
  if (def < buttons.size()) box.setDefaultButton(buttons[def].button);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, id] : ids) {
    if (button == clicked) return id;
  }
  // Reached when the box closes without one of its buttons being clicked.
  return CancelButtonFor(flags);
}

int QtUserInterface::ScreenCursor() { return cursor_; }

void QtUserInterface::SetScreenCursor(int cursor) {
  // Stored even off the application thread, so ScreenCursor still reports the last request.
  cursor_ = cursor;
  if (!OnApplicationThread()) return;
  const bool busy = cursor == kCursorHourGlass;
  // Only the hourglass pushes the wait cursor, and repeated busy calls push it just once.
  if (busy && !override_set_) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    override_set_ = true;
  } else if (!busy && override_set_) {
    QGuiApplication::restoreOverrideCursor();
    override_set_ = false;
  }
}

bool QtUserInterface::CursorPosition(ScreenPoint& point) {
  if (!OnApplicationThread()) return false;
  const QPoint p = QCursor::pos();
  point.x = p.x();
  point.y = p.y();
  return true;
}

bool QtUserInterface::ShowFileInFileManager(const std::string& path) {
  if (path.empty()) return false;
  const QFileInfo file(QString::fromUtf8(path));
  const QString absolute = file.absoluteFilePath();
  if (ShowOverDBus(absolute)) return true;
  // The fallback opens the file's folder and cannot select the file in it.
  return StartDetachedProgram("xdg-open", {file.absoluteDir().path().toStdString()});
}

}  // namespace platform::qt
