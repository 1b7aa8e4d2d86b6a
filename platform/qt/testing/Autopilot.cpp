#include "platform/qt/testing/Autopilot.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/qt/KeyValueText.h"

using platform::qt::EscapeValue;

namespace platform::qt::testing {
namespace {

constexpr int kTickMs = 50;
constexpr qint64 kStepTimeoutMs = 30000;
constexpr qint64 kAbortTimeoutMs = 30000;
constexpr qint64 kTextAskAgainMs = 1000;

const std::map<std::string, QMessageBox::StandardButton>& BoxButtons() {
  static const std::map<std::string, QMessageBox::StandardButton> buttons = {
      {"ok", QMessageBox::Ok}, {"cancel", QMessageBox::Cancel}, {"yes", QMessageBox::Yes}, {"no", QMessageBox::No}};
  return buttons;
}

void Report(const std::string& key, std::string_view value) {
  std::fprintf(stdout, "autopilot.%s=%s\n", key.c_str(), EscapeValue(value).c_str());
  std::fflush(stdout);
}

std::vector<std::string> SplitWords(std::string_view step) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < step.size()) {
    while (i < step.size() && (step[i] == ' ' || step[i] == '\t')) ++i;
    if (i >= step.size()) break;
    std::string word;
    while (i < step.size() && step[i] != ' ' && step[i] != '\t') {
      if (step[i] == '"') {
        ++i;
        while (i < step.size() && step[i] != '"') word += step[i++];
        ++i;
      } else {
        word += step[i++];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string CheckStep(const Autopilot::Step& s) {
  const size_t n = s.args.size();
  const std::string& c = s.command;
  if (c == "click") return n == 1 ? "" : "click takes a widget name";
  if (c == "wait") {
    return n == 1 || (n == 2 && s.args[1] == "enabled") ? "" : "wait takes a widget name, and enabled after it";
  }
  if (c == "waitfile") return n == 2 && !s.args[1].empty() ? "" : "waitfile takes a file and a text";
  if (c == "select") return n == 2 && IsNumber(s.args[1]) ? "" : "select takes an item view's name and a row";
  if (c == "answer") {
    if (n < 1 || n > 2 || BoxButtons().count(s.args[0]) == 0) return "answer takes ok, cancel, yes or no and a caption";
    return "";
  }
  if (c == "key") {
    if (n != 1 || QKeySequence::fromString(QString::fromStdString(s.args[0])).isEmpty()) return "key takes a key name";
    return "";
  }
  if (c == "close") return n == 0 ? "" : "close takes nothing";
  if (c == "exit") return n == 0 ? "" : "exit takes nothing";
  if (c == "text") return n == 2 ? "" : "text takes an HTML view's name and a text";
  if (c == "pause") return n == 1 && IsNumber(s.args[0]) ? "" : "pause takes milliseconds";
  return "unknown command " + c;
}

// The window the steps act on: the active modal window, else the active window.
QWidget* ActiveWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

// The widget of this name and kind in the active modal window, or, when none is modal, in any
// visible top-level window; a visible one is preferred.
template <class T>
T* FindWidget(const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  QList<QWidget*> roots;
  if (QWidget* modal = QApplication::activeModalWidget()) {
    roots << modal;
  } else {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) roots << w;
    }
  }
  T* hidden = nullptr;
  for (QWidget* root : roots) {
    QList<T*> found = root->findChildren<T*>(wanted);
    if (T* self = qobject_cast<T*>(root); self != nullptr && root->objectName() == wanted) found.prepend(self);
    for (T* w : found) {
      if (w->isVisible()) return w;
      if (hidden == nullptr) hidden = w;
    }
  }
  return hidden;
}

// Whether the file holds the text; a missing file holds nothing.
bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return content.find(text) != std::string::npos;
}

// Runs fn from the event loop, after the current tick: an action that opens a modal window then
// runs its own loop, in which the timer keeps ticking.
template <class F>
void Later(QObject* target, F fn) {
  QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

bool Autopilot::Parse(std::string_view script, std::vector<Step>& steps, std::string& error) {
  steps.clear();
  size_t start = 0;
  while (start <= script.size()) {
    const size_t end = script.find_first_of(";\n", start);
    std::string_view piece = script.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::vector<std::string> words = SplitWords(piece);
    if (!words.empty()) {
      Step s;
      s.command = words.front();
      s.args.assign(words.begin() + 1, words.end());
      s.text = std::string(piece.substr(piece.find_first_not_of(" \t")));
      if (const std::string problem = CheckStep(s); !problem.empty()) {
        error = "step " + std::to_string(steps.size() + 1) + " (" + s.text + "): " + problem;
        return false;
      }
      steps.push_back(std::move(s));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

struct Autopilot::Impl {
  enum class Outcome { Done, Wait, Fail };

  std::vector<Step> steps;
  size_t index = 0;
  bool done_reported = false;
  bool failed = false;
  QElapsedTimer step_clock;
  QElapsedTimer abort_clock;
  QTimer timer;
  // The text of the page that the step "text" asked an HTML view for, while it waits, and when it
  // asked last: an answer can come late or not at all while the view's renderer is busy or its
  // page is replaced, so the step asks again after a while; only answers to this step count.
  QString page_text;
  QElapsedTimer page_text_asked;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void Tick() {
    try {
      if (failed) {
        CloseModalWindows();
        return;
      }
      if (index >= steps.size()) {
        ReportDone();
        timer.stop();
        return;
      }
      const Step& s = steps[index];
      std::string reason;
      switch (Try(s, reason)) {
        case Outcome::Done:
          ++index;
          step_clock.restart();
          page_text.clear();
          page_text_asked.invalidate();
          break;
        case Outcome::Wait:
          if (s.command != "pause" && step_clock.elapsed() > kStepTimeoutMs) Fail("timed out: " + reason);
          break;
        case Outcome::Fail:
          Fail(reason);
          break;
      }
    } catch (const std::exception& e) {
      Fail(e.what());
    } catch (...) {
      Fail("unexpected error");
    }
  }

  void ReportDone() {
    if (done_reported) return;
    done_reported = true;
    Report("done", std::to_string(steps.size()));
  }

  void Fail(const std::string& reason) {
    const Step& s = steps[std::min(index, steps.size() - 1)];
    Report("failed", "step " + std::to_string(index + 1) + " (" + s.text + "): " + reason);
    failed = true;
    abort_clock.start();
  }

  // One try of the step: done, still waiting (with the reason, should it time out), or failed.
  Outcome Try(const Step& s, std::string& reason) {
    const std::string& c = s.command;
    if (c == "click") return Click(s, reason);
    if (c == "select") return Select(s, reason);
    if (c == "answer") return Answer(s, reason);
    if (c == "wait") return Wait(s, reason);
    if (c == "waitfile") return WaitFile(s, reason);
    if (c == "key") return Key(s, reason);
    if (c == "close") return Close(s, reason);
    if (c == "exit") return Exit();
    if (c == "text") return Text(s, reason);
    return Pause(s);
  }

  // click NAME: the item of the open popup menu, else the visible, enabled button.
  Outcome Click(const Step& s, std::string& reason) {
    // An item of the open popup menu is clicked as the user does: the menu closes, then the
    // item runs.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* a : menu->actions()) {
        if (a->objectName() != QString::fromStdString(s.args[0])) continue;
        reason = "the menu item " + s.args[0] + " is disabled";
        if (!a->isEnabled()) return Outcome::Wait;
        Later(menu, [menu = QPointer<QMenu>(menu), a = QPointer<QAction>(a)] {
          if (menu) menu->hide();
          if (a) a->trigger();
        });
        return Outcome::Done;
      }
    }
    QAbstractButton* b = FindWidget<QAbstractButton>(s.args[0]);
    reason = "no visible, enabled button " + s.args[0];
    if (b == nullptr || !b->isVisible() || !b->isEnabled()) return Outcome::Wait;
    Later(b, [b = QPointer<QAbstractButton>(b)] {
      if (b) b->click();
    });
    return Outcome::Done;
  }

  // select NAME ROW: the tab of a tab bar, else the row of an item view, as a click on it.
  Outcome Select(const Step& s, std::string& reason) {
    const int row = std::stoi(s.args[1]);
    if (QTabBar* tabs = FindWidget<QTabBar>(s.args[0])) {
      reason = "no visible tab bar " + s.args[0] + " with tab " + s.args[1];
      if (!tabs->isVisible() || tabs->count() <= row) return Outcome::Wait;
      Later(tabs, [tabs = QPointer<QTabBar>(tabs), row] {
        if (tabs) tabs->setCurrentIndex(row);
      });
      return Outcome::Done;
    }
    QAbstractItemView* v = FindWidget<QAbstractItemView>(s.args[0]);
    reason = "no visible item view " + s.args[0] + " with row " + s.args[1];
    if (v == nullptr || !v->isVisible() || v->model() == nullptr || v->model()->rowCount(v->rootIndex()) <= row) {
      return Outcome::Wait;
    }
    Later(v, [v = QPointer<QAbstractItemView>(v), row] {
      if (!v || v->model() == nullptr) return;
      const QModelIndex index = v->model()->index(row, 0, v->rootIndex());
      v->setCurrentIndex(index);
      v->scrollTo(index);
      emit v->clicked(index);
    });
    return Outcome::Done;
  }

  // answer BUTTON [CAPTION]: the open message box, reported first.
  Outcome Answer(const Step& s, std::string& reason) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    reason = "no message box";
    if (box == nullptr || !box->isVisible()) return Outcome::Wait;
    const QString caption = box->windowTitle();
    Report("box.caption", caption.toStdString());
    Report("box.text", box->text().toStdString());
    if (s.args.size() > 1 && caption != QString::fromStdString(s.args[1])) {
      reason = "the box is captioned \"" + caption.toStdString() + "\"";
      return Outcome::Fail;
    }
    QAbstractButton* b = box->button(BoxButtons().at(s.args[0]));
    if (b == nullptr) {
      reason = "the box has no " + s.args[0] + " button";
      return Outcome::Fail;
    }
    Later(b, [b = QPointer<QAbstractButton>(b)] {
      if (b) b->click();
    });
    return Outcome::Done;
  }

  // wait NAME [enabled].
  Outcome Wait(const Step& s, std::string& reason) {
    QWidget* w = FindWidget<QWidget>(s.args[0]);
    const bool enabled = s.args.size() > 1;
    reason = std::string(enabled ? "no visible, enabled widget " : "no visible widget ") + s.args[0];
    return w != nullptr && w->isVisible() && (!enabled || w->isEnabled()) ? Outcome::Done : Outcome::Wait;
  }

  // waitfile PATH TEXT.
  Outcome WaitFile(const Step& s, std::string& reason) {
    reason = "the file " + s.args[0] + " does not hold \"" + s.args[1] + "\"";
    return FileHolds(s.args[0], s.args[1]) ? Outcome::Done : Outcome::Wait;
  }

  // key KEY: pressed and released in the focused widget of the active window.
  Outcome Key(const Step& s, std::string& reason) {
    QWidget* window = ActiveWindow();
    reason = "no active window";
    if (window == nullptr) return Outcome::Wait;
    QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window;
    const QKeyCombination key = QKeySequence::fromString(QString::fromStdString(s.args[0]))[0];
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key.key(), key.keyboardModifiers()));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key.key(), key.keyboardModifiers()));
    return Outcome::Done;
  }

  // close: the active window, as its close box does.
  Outcome Close(const Step& s, std::string& reason) {
    QWidget* window = ActiveWindow();
    reason = "no active window";
    if (window == nullptr) return Outcome::Wait;
    Later(window, [w = QPointer<QWidget>(window)] {
      if (w) w->close();
    });
    return Outcome::Done;
  }

  // exit: the application's event loops end at once, the modal ones included; the windows get
  // no close of their own.
  static Outcome Exit() {
    QCoreApplication::exit(0);
    return Outcome::Done;
  }

  // text NAME TEXT: asks the HTML view for its page's text, and waits until it holds TEXT.
  Outcome Text(const Step& s, std::string& reason) {
    auto* view = FindWidget<QWebEngineView>(s.args[0]);
    reason = "the view " + s.args[0] + " does not show \"" + s.args[1] + "\"";
    if (view == nullptr) return Outcome::Wait;
    if (page_text.contains(QString::fromStdString(s.args[1]))) return Outcome::Done;
    if (!page_text_asked.isValid() || page_text_asked.elapsed() > kTextAskAgainMs) {
      page_text_asked.start();
      view->page()->toPlainText([this, alive = std::weak_ptr<bool>(alive), step = index](const QString& text) {
        if (!alive.lock() || index != step) return;
        page_text = text;
        page_text_asked.invalidate();
      });
    }
    return Outcome::Wait;
  }

  // pause MS.
  Outcome Pause(const Step& s) const {
    return step_clock.elapsed() >= std::stoll(s.args[0]) ? Outcome::Done : Outcome::Wait;
  }

  // After a failure: answer or close the modal windows from the top, so that the call that opened
  // them returns; a question is answered with the button that ends the most.
  void CloseModalWindows() {
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr || abort_clock.elapsed() > kAbortTimeoutMs) {
      timer.stop();
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(top)) {
      for (const auto button : {QMessageBox::Yes, QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::No}) {
        if (QAbstractButton* b = box->button(button)) {
          Later(b, [b = QPointer<QAbstractButton>(b)] {
            if (b) b->click();
          });
          return;
        }
      }
    }
    Later(top, [w = QPointer<QWidget>(top)] {
      if (w) w->close();
    });
  }
};

Autopilot::Autopilot(std::vector<Step> steps) : impl_(std::make_unique<Impl>()) {
  impl_->steps = std::move(steps);
  impl_->step_clock.start();
  impl_->timer.setInterval(kTickMs);
  QObject::connect(&impl_->timer, &QTimer::timeout, [impl = impl_.get()] { impl->Tick(); });
  impl_->timer.start();
}

Autopilot::~Autopilot() {
  impl_->timer.stop();
  if (impl_->failed) return;
  if (impl_->index >= impl_->steps.size()) {
    impl_->ReportDone();
  } else {
    const Step& s = impl_->steps[impl_->index];
    Report("failed", "step " + std::to_string(impl_->index + 1) + " (" + s.text + "): the window closed first");
  }
}

namespace {

// The armed script: its steps until the application exists, then its autopilot.
struct Armed {
  bool armed = false;
  bool posted = false;  // the start is queued on the application
  std::vector<Autopilot::Step> steps;
  std::unique_ptr<Autopilot> pilot;
};

// Never freed: an autopilot left armed at exit must not outlive Qt in a destructor.
Armed& ArmedState() {
  static Armed* armed = new Armed;
  return *armed;
}

// Qt's post routine: the application goes, and the autopilot with it, while Qt still works.
void EndWithApplication() {
  Armed& a = ArmedState();
  a.pilot.reset();
  a.armed = false;
  a.posted = false;
}

// Qt's start-up routine, run by every QCoreApplication's construction in the process (and at once
// when it is added while one exists). The autopilot itself starts from the application's event
// queue, once the construction is over.
void StartWithApplication() {
  Armed& a = ArmedState();
  QCoreApplication* app = QCoreApplication::instance();
  if (!a.armed || a.posted || a.pilot || app == nullptr) return;
  a.posted = true;
  qRemovePostRoutine(EndWithApplication);
  qAddPostRoutine(EndWithApplication);
  QMetaObject::invokeMethod(
      app,
      [] {
        Armed& now = ArmedState();
        if (!now.armed || !now.posted) return;
        now.posted = false;
        now.pilot = std::make_unique<Autopilot>(std::move(now.steps));
      },
      Qt::QueuedConnection);
}

}  // namespace

void DisarmAutopilot() {
  qRemovePostRoutine(EndWithApplication);
  EndWithApplication();
}

void ArmAutopilot(std::string_view script) {
  DisarmAutopilot();
  if (script.find_first_not_of(" \t\r\n;") == std::string_view::npos) return;
  Armed& a = ArmedState();
  std::string error;
  if (!Autopilot::Parse(script, a.steps, error)) {
    Report("failed", error);
    return;
  }
  a.armed = true;
  static const bool added = [] {
    qAddPreRoutine(StartWithApplication);
    return true;
  }();
  (void)added;
  StartWithApplication();
}

}  // namespace platform::qt::testing
