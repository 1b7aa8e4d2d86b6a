#pragma once

#include <QFrame>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <string>

class QPageLayout;
class QPrinter;
class QWebEngineLoadingInfo;
class QWebEngineProfile;

// An HTML view of the wizard on the web engine. Every page is one complete HTML text; the view
// shows no pictures, runs no script of the page, follows no link, loads nothing but the page
// itself and writes nothing to disk (its off-the-record profile belongs to its THtmlViewFrame).
// Its base font size is in points, 9 at start, and is shown through the engine's zoom factor.
// Text can be selected; the context menu is the owner's (customContextMenuRequested).
// A page with a long run of text lines (such as the XML page of a large declaration) is loaded out
// of sight and shown once it has loaded, the page shown before staying in sight meanwhile: in
// sight, the engine would lay out the whole run so far again after each piece of the page it reads.
// When the page's renderer process ends, the view loads its page again, once for each page shown;
// when that one ends too, the view stays empty until the next page.
// Results of the engine come back as posted calls on the window thread, never inside the engine's
// own call, and never after the view is gone.
class THtmlView final : public QWebEngineView {
 public:
  // Takes a key press or shortcut check meant for the view; true when the key was taken.
  using TKeyHandler = std::function<bool(QEvent* event)>;
  // Sees every request of the view's page: its address and whether it was let through.
  using TRequestObserver = std::function<void(const QUrl& url, bool allowed)>;

  THtmlView(QWebEngineProfile* profile, const QString& standard_font, QWidget* parent);
  ~THtmlView() override;

  // Shows the page (UTF-8), served from memory to an address of its own; nothing it names
  // relative to that address is served. A newer page replaces one still loading, which is then
  // never shown.
  void ShowHtml(std::string html);
  // The address the page was loaded from; the only request the view lets through.
  const QUrl& PageUrl() const { return page_url_; }
  // The page, for a request of its own address; null for any other.
  std::shared_ptr<const std::string> PageFor(const QUrl& url) const;

  int DefFontSize() const { return points_; }
  // Takes points to the engine's range of zoom factors (from a quarter to five times 9 points).
  void SetDefFontSize(int points);

  int SelLength() const;
  void SelectAll();
  // Leaves nothing selected, not even a caret.
  void ClearSelection();
  // Puts the selected text on the clipboard (nothing when nothing is selected).
  void CopySelection();
  // Searches forward from the selection, or from the start of the page when nothing is selected
  // (a caret alone counts as nothing), for text; a match is selected and scrolled into sight.
  void Find(const std::string& text, bool match_case, std::function<void(bool found)> done);
  // The number of pages the page takes with the layout.
  void CountPages(const QPageLayout& layout, std::function<void(int pages)> done);
  // Prints pages from..to (1-based; to beyond the last page means up to the last) of the last count
  // on the printer, which must stay alive until Printing() is false.
  void Print(QPrinter& printer, int from, int to);
  bool Printing() const { return printing_; }
  // Runs script in the application's own world (the page's scripts stay off); done gets its value.
  void RunScript(const QString& script, std::function<void(const QVariant& value)> done);

  void SetKeyHandler(TKeyHandler handler) { key_handler_ = std::move(handler); }
  void SetRequestObserver(TRequestObserver observer) { request_observer_ = std::move(observer); }
  // Called by the profile's interceptor for each request of the page.
  bool AllowRequest(const QUrl& url, bool main_frame);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class TCover;
  // Keeps the page out of sight until it has loaded, with a picture of what the view showed over
  // it; Reveal shows it.
  void Hold();
  void Reveal();
  void DropCover();
  // The engine's widget has painted: the picture goes once the page shows.
  void RenderPainted();
  void LoadingChanged(const QWebEngineLoadingInfo& info);
  // Runs fn on the window thread once the engine's call has returned, unless the view is gone.
  void Later(std::function<void()> fn);
  bool KeyEvent(QEvent* event);
  void WatchChild(QObject* child);
  void RenderProcessEnded();
  // Loads the page at page_url_, out of sight when it is long or replaces one not shown yet.
  void LoadPage();

  int points_;
  int page_count_ = 0;
  bool printing_ = false;
  bool reloaded_ = false;  // the page was loaded again after its renderer ended
  bool long_run_ = false;  // the page shown last has a long run of text lines
  uint64_t loads_ = 0;
  QUrl page_url_;
  std::shared_ptr<const std::string> served_html_;  // the page shown last
  bool holding_ = false;
  TCover* cover_ = nullptr;  // a child, made at the first hold
  bool check_pending_ = false;
  // Bounds the hold, then the picture's stay after it.
  QTimer hold_bound_;
  TKeyHandler key_handler_;
  TRequestObserver request_observer_;
  // Gone with the view, before its page: the engine's late calls see that.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The frame around one view: it owns the view's off-the-record profile with its request
// interceptor and the handler that serves its pages, frees the view before them, and draws the
// view's border while the view has the focus.
class THtmlViewFrame final : public QFrame {
 public:
  // The view gets the object name and, as its default font, standard_font; its fixed-pitch font is
  // "Courier New".
  THtmlViewFrame(const char* name, const char* standard_font, QWidget* parent = nullptr);
  ~THtmlViewFrame() override;

  THtmlView* View() const { return view_; }
  void SetFocused(bool focused);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class TRequestGuard;
  class TPageHandler;
  std::unique_ptr<TRequestGuard> guard_;
  std::unique_ptr<TPageHandler> handler_;
  std::unique_ptr<QWebEngineProfile> profile_;
  THtmlView* view_ = nullptr;
  bool focused_ = false;
};
