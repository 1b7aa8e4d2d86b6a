/*
 * A fake user interface for tests. Each call from the code under test is recorded under one mutex
 * and answered from state the test sets beforehand. ScopedScriptedUserInterface installs it as the
 * current interface and reinstalls the previous one when destroyed. The test-side readers return
 * copies taken under the lock, so the test can inspect them while other threads keep calling.
 */
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UserInterface.h"

namespace platform::testing {

// A user interface for tests: records every message box and answers from a script.
class ScriptedUserInterface : public IUserInterface {
 public:
  struct Box {
    std::string text;
    std::string caption;
    uint32_t flags = 0;
  };

  // The next boxes answer with these ids in order; once the script is used up, a box returns its
  // cancelling button.
  void Answer(int id) {
    std::lock_guard lock(mutex_);
    answers_.push_back(id);
  }

  std::vector<Box> Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }

  std::vector<std::string> ShownFiles() const {
    std::lock_guard lock(mutex_);
    return shown_files_;
  }

  // The cursor history: every cursor set, in order.
  std::vector<int> CursorChanges() const {
    std::lock_guard lock(mutex_);
    return cursor_changes_;
  }

  void SetCursorPosition(ScreenPoint p, bool readable = true) {
    std::lock_guard lock(mutex_);
    position_ = p;
    position_readable_ = readable;
  }

  void SetFileManagerAccepts(bool accepts) {
    std::lock_guard lock(mutex_);
    file_manager_accepts_ = accepts;
  }

  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back({text, caption, flags});
    // The box is recorded before the answer is chosen, so Boxes() also lists boxes the script did
    // not cover; each scripted id is consumed once, front first.
    if (answers_.empty()) return CancelButtonFor(flags);
    const int id = answers_.front();
    answers_.pop_front();
    return id;
  }

  int ScreenCursor() override {
    std::lock_guard lock(mutex_);
    return cursor_;
  }

  void SetScreenCursor(int cursor) override {
    std::lock_guard lock(mutex_);
    cursor_ = cursor;
    // An entry is appended even when the cursor is set to the value it already has, so repeated
    // sets show up in the history.
    cursor_changes_.push_back(cursor);
  }

  bool CursorPosition(ScreenPoint& point) override {
    std::lock_guard lock(mutex_);
    // When the position is marked unreadable, the out parameter is left as the caller passed it.
    if (!position_readable_) return false;
    point = position_;
    return true;
  }

  bool ShowFileInFileManager(const std::string& path) override {
    std::lock_guard lock(mutex_);
    shown_files_.push_back(path);
    return file_manager_accepts_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<Box> boxes_;
  std::vector<std::string> shown_files_;
  std::vector<int> cursor_changes_;
  int cursor_ = kCursorDefault;
  ScreenPoint position_;
  bool position_readable_ = true;
  bool file_manager_accepts_ = true;
};

// Installs a scripted user interface for the lifetime of the object.
class ScopedScriptedUserInterface {
 public:
  ScopedScriptedUserInterface() : ui_(std::make_shared<ScriptedUserInterface>()) {
    // The interface that was current before is kept so the destructor can put it back; copying is
    // deleted so that happens exactly once.
    previous_ = SetUserInterface(ui_);
  }
  ~ScopedScriptedUserInterface() { SetUserInterface(previous_); }
  ScopedScriptedUserInterface(const ScopedScriptedUserInterface&) = delete;
  ScopedScriptedUserInterface& operator=(const ScopedScriptedUserInterface&) = delete;

  // Lets the test script answers and read the records straight through the guard object.
  ScriptedUserInterface* operator->() const { return ui_.get(); }
  ScriptedUserInterface& operator*() const { return *ui_; }

 private:
  std::shared_ptr<ScriptedUserInterface> ui_;
  std::shared_ptr<IUserInterface> previous_;
};

}  // namespace platform::testing
