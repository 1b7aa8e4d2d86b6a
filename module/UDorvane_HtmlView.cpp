#include "module/UDorvane_HtmlView.h"

#include <unistd.h>

#include <QBuffer>
#include <QChildEvent>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "module/UDorvane_Form.h"
#include "platform/TextCase.h"

namespace {

// Every page of a view is served from memory to an address of its own under one scheme and host:
// one origin, so that a new page never makes the engine swap the page's renderer process and its
// render widget (as a move between data: addresses of setHtml and another origin does). A data:
// address would also be limited to 2 MiB and parsed on the window thread.
constexpr char kPageScheme[] = "dorvane-page";
constexpr char kPageHost[] = "page";
// The engine reads a page served from memory in pieces of this size. In sight, it lays out a run of
// text lines (text and line breaks, no other markup) again from its start after each of them: a
// run longer than one piece makes the page slow to load in sight.
constexpr size_t kEnginePieceBytes = 64 * 1024;
// A page out of sight is shown after this long even when it has not loaded by then, and the
// picture in front of it goes at most this long after.
constexpr int kHoldBoundMs = 20000;
constexpr int kRevealBoundMs = 500;
// The engine's zoom factors run from a quarter to five times the base size.
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;
// A CSS pixel is 1/96 inch, a point 1/72.
constexpr int PointsToPixels(int points) { return (points * 96 + 36) / 72; }

// Before the engine first starts in this process: its sandbox is off when the process runs as
// root, where Chromium refuses to start one, and the page scheme is known. Both last for the
// process, also when this library is loaded again.
void PrepareEngine() {
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  if (QWebEngineUrlScheme::schemeByName(kPageScheme).name().isEmpty()) {
    QWebEngineUrlScheme scheme(kPageScheme);
    // With a host, the scheme's addresses have one origin, not an opaque one for each.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

// A page may ask the engine to look up the host names of its links in advance (an
// "x-dns-prefetch-control" meta "on"), whatever the view's settings say; a lookup is no request,
// so the request guard never sees it. Once a page has said "off" it can never say "on" again, so
// every page gets that meta before anything of its own. Only a leading doctype stays before it: a
// doctype sets the page's mode only where it comes first.
std::string WithoutDnsPrefetch(std::string html) {
  static constexpr std::string_view kOff = "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">";
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  size_t at = html.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? kByteOrderMark.size() : 0;
  const size_t first = html.find_first_not_of(" \t\n\f\r", at);
  if (first != std::string::npos && platform::AsciiUpperCase(std::string_view(html).substr(first, 9)) == "<!DOCTYPE") {
    // The doctype ends at its first ">" in every state of its tokenizer.
    const size_t end = html.find('>', first);
    at = end == std::string::npos ? html.size() : end + 1;
  }
  html.insert(at, kOff);
  return html;
}

// The length of the longest stretch of a page that holds no markup but line breaks.
size_t LongestRunOfLines(std::string_view html) {
  constexpr std::string_view kBreak = "<br>";
  size_t longest = 0;
  size_t start = 0;
  for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (html.substr(at, kBreak.size()) == kBreak) continue;
    longest = std::max(longest, at - start);
    start = at;
  }
  return std::max(longest, html.size() - start);
}

// Whether a frame of the engine's widget shows anything: not all of one colour.
bool DrawsSomething(const QImage& frame) {
  const QImage rgb = frame.convertToFormat(QImage::Format_RGB32);
  if (rgb.isNull()) return false;
  const QRgb first = rgb.pixel(0, 0);
  for (int y = 0; y < rgb.height(); y += 2) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); x += 2) {
      if (line[x] != first) return true;
    }
  }
  return false;
}

// The pages of a PDF document (its leaf page objects).
int PdfPageCount(const QByteArray& pdf) {
  static const QByteArray kPage = "/Type /Page";
  int pages = 0;
  for (qsizetype at = pdf.indexOf(kPage); at >= 0; at = pdf.indexOf(kPage, at + kPage.size())) {
    const qsizetype next = at + kPage.size();
    if (next >= pdf.size() || pdf[next] != 's') ++pages;
  }
  return pages;
}

void TurnOffEverythingButThePage(QWebEngineSettings& s, const QString& standard_font) {
  using S = QWebEngineSettings;
  for (const S::WebAttribute off :
       {S::JavascriptEnabled, S::AutoLoadImages, S::PluginsEnabled, S::LocalStorageEnabled,
        S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::JavascriptCanPaste,
        S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls, S::HyperlinkAuditingEnabled,
        S::ErrorPageEnabled, S::FullScreenSupportEnabled, S::ScreenCaptureEnabled, S::WebGLEnabled,
        S::Accelerated2dCanvasEnabled, S::AutoLoadIconsForPage, S::TouchIconsEnabled, S::DnsPrefetchEnabled,
        S::PdfViewerEnabled, S::NavigateOnDropEnabled, S::AllowRunningInsecureContent,
        S::AllowGeolocationOnInsecureOrigins, S::AllowWindowActivationFromJavaScript, S::FocusOnNavigationEnabled}) {
    s.setAttribute(off, false);
  }
  s.setAttribute(S::PlaybackRequiresUserGesture, true);
  s.setAttribute(S::WebRTCPublicInterfacesOnly, true);
  // A link to another program's scheme (mailto: ...) starts nothing.
  s.setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);
  s.setFontFamily(S::StandardFont, standard_font);
  s.setFontFamily(S::FixedFont, QStringLiteral("Courier New"));
  // The base size is the zoom factor's; the fonts themselves stay at 9 points.
  s.setFontSize(S::DefaultFontSize, PointsToPixels(kDefFontSize));
  s.setFontSize(S::DefaultFixedFontSize, PointsToPixels(kDefFontSize));
}

// The pages name "Verdana" for their headings and texts. Where that face is missing, the engine
// takes no substitute of another name for it, and the text falls back to the view's standard font
// (a fixed-pitch one on the signed-data page). The faces below give "Verdana" the nearest face the
// machine has: its own, else DejaVu Sans, which has its proportions. They belong to the page's
// document alone (no setting of the process's fonts changes) and are added before the page is
// parsed; the page's text itself is left as it is.
void AliasMissingFaces(QWebEnginePage& page) {
  QWebEngineScript script;
  script.setName(QStringLiteral("dorvane-font-aliases"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(QStringLiteral(
      "for (const [family, weight, faces] of ["
      "    ['Verdana', 'normal', ['Verdana', 'DejaVu Sans']],"
      "    ['Verdana', 'bold', ['Verdana Bold', 'DejaVu Sans Bold']]]) {"
      "  const src = faces.map((face) => 'local(\"' + face + '\")').join(', ');"
      "  document.fonts.add(new FontFace(family, src, {weight: weight}));"
      "}"));
  page.scripts().insert(script);
}

}  // namespace

// ---- THtmlView ----

// A picture of what the view showed, in front of the page while the page loads out of sight; the
// mouse reaches the page through it.
class THtmlView::TCover final : public QWidget {
 public:
  explicit TCover(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }
  void Show(QPixmap picture) {
    picture_ = std::move(picture);
    setGeometry(parentWidget()->rect());
    show();
    raise();
  }
  void Drop() {
    hide();
    picture_ = QPixmap();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
};

THtmlView::THtmlView(QWebEngineProfile* profile, const QString& standard_font, QWidget* parent)
    : QWebEngineView(profile, parent), points_(kDefFontSize) {
  TurnOffEverythingButThePage(*page()->settings(), standard_font);
  AliasMissingFaces(*page());
  page()->setBackgroundColor(Qt::white);
  setFocusPolicy(Qt::StrongFocus);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // The page moves nowhere: links, forms and refreshes are refused; a jump inside it is kept.
  connect(page(), &QWebEnginePage::navigationRequested, this, [this](QWebEngineNavigationRequest& request) {
    if (!request.isMainFrame() || request.url().adjusted(QUrl::RemoveFragment) != page_url_) request.reject();
  });
  connect(this, &QWebEngineView::printFinished, this, [this](bool) { printing_ = false; });
  hold_bound_.setSingleShot(true);
  connect(&hold_bound_, &QTimer::timeout, this, [this] {
    if (holding_) {
      Reveal();
    } else {
      DropCover();
    }
  });
  connect(page(), &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) { Later([this, info] { LoadingChanged(info); }); });
  connect(page(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus, int) { RenderProcessEnded(); });
}

THtmlView::~THtmlView() = default;

void THtmlView::ShowHtml(std::string html) {
  ++loads_;
  reloaded_ = false;
  long_run_ = LongestRunOfLines(html) > kEnginePieceBytes;
  served_html_ = std::make_shared<const std::string>(WithoutDnsPrefetch(std::move(html)));
  page_url_ = QUrl(QStringLiteral("%1://%2/%3").arg(QLatin1String(kPageScheme), QLatin1String(kPageHost)).arg(loads_));
  LoadPage();
}

void THtmlView::LoadPage() {
  // A page that replaces one not shown yet (still out of sight, or behind the picture) stays out
  // of sight until it has loaded, too.
  if (long_run_ || holding_ || (cover_ != nullptr && cover_->isVisible())) Hold();
  setUrl(page_url_);
}

void THtmlView::Hold() {
  hold_bound_.start(kHoldBoundMs);
  if (holding_) return;
  holding_ = true;
  // Out of sight (the view hidden) the page is hidden anyway, and showEvent keeps it so. A picture
  // still in front shows the page before the one that has just come into sight, which has not been
  // seen yet: it stays.
  if (isVisible() && (cover_ == nullptr || !cover_->isVisible())) {
    if (cover_ == nullptr) cover_ = new TCover(this);
    QWidget* render = focusProxy();
    cover_->Show(render != nullptr ? render->grab() : QPixmap());
  }
  page()->setVisible(false);
}

void THtmlView::Reveal() {
  if (!holding_) return;
  holding_ = false;
  if (!isVisible()) {
    // showEvent brings the page into sight.
    DropCover();
    return;
  }
  page()->setVisible(true);
  if (cover_ == nullptr || !cover_->isVisible()) {
    hold_bound_.stop();
    return;
  }
  // Come into sight, the engine's widget draws nothing at first, then the frame it drew last (the
  // page the picture shows) for a while, then the page. The picture goes with the first frame that
  // draws something, or after a while (a page that draws nothing).
  hold_bound_.start(kRevealBoundMs);
}

void THtmlView::DropCover() {
  hold_bound_.stop();
  if (cover_ != nullptr) cover_->Drop();
}

void THtmlView::RenderPainted() {
  if (holding_ || cover_ == nullptr || !cover_->isVisible() || check_pending_) return;
  check_pending_ = true;
  Later([this] {
    // The copy paints the widget too: that paint is not the engine's, so the flag stays up.
    QWidget* render = focusProxy();
    const bool drawn = !holding_ && render != nullptr && DrawsSomething(render->grab().toImage());
    check_pending_ = false;
    if (drawn) DropCover();
  });
}

void THtmlView::LoadingChanged(const QWebEngineLoadingInfo& info) {
  // The end of an older page's load, replaced meanwhile, shows nothing.
  if (info.url() == page_url_ && info.status() != QWebEngineLoadingInfo::LoadStartedStatus) Reveal();
}

void THtmlView::showEvent(QShowEvent* event) {
  QWebEngineView::showEvent(event);
  if (holding_) page()->setVisible(false);
}

std::shared_ptr<const std::string> THtmlView::PageFor(const QUrl& url) const {
  return served_html_ && url == page_url_ ? served_html_ : nullptr;
}

bool THtmlView::AllowRequest(const QUrl& url, bool main_frame) {
  const bool allowed = main_frame && !page_url_.isEmpty() && url == page_url_;
  if (request_observer_) request_observer_(url, allowed);
  return allowed;
}

void THtmlView::SetDefFontSize(int points) {
  const int smallest = static_cast<int>(std::ceil(kMinZoom * kDefFontSize));
  const int largest = static_cast<int>(kMaxZoom * kDefFontSize);
  points_ = std::clamp(points, smallest, largest);
  setZoomFactor(static_cast<double>(points_) / kDefFontSize);
}

int THtmlView::SelLength() const { return static_cast<int>(selectedText().size()); }

// The selection is changed and read in the page itself, which needs no focus (the engine's own
// commands act on the focused frame only); the page takes the scripts in order.
void THtmlView::SelectAll() {
  RunScript("window.getSelection().selectAllChildren(document.body || document.documentElement); true",
            [](const QVariant&) {});
}

void THtmlView::ClearSelection() { RunScript("window.getSelection().removeAllRanges(); true", [](const QVariant&) {}); }

void THtmlView::CopySelection() {
  RunScript("String(window.getSelection())", [](const QVariant& text) {
    if (!text.toString().isEmpty()) QGuiApplication::clipboard()->setText(text.toString());
  });
}

void THtmlView::Later(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void THtmlView::RunScript(const QString& script, std::function<void(const QVariant&)> done) {
  // The engine calls back, also with no value when the page goes with the view.
  page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                        [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](const QVariant& value) {
                          if (alive.lock()) Later([done, value] { done(value); });
                        });
}

void THtmlView::Find(const std::string& text, bool match_case, std::function<void(bool)> done) {
  // The engine's own search of the page, which selects what it finds: forward, no wrapping.
  const QByteArray args = QJsonDocument(QJsonArray{QString::fromUtf8(text), match_case}).toJson(QJsonDocument::Compact);
  const QString script = QStringLiteral(
                             "(function (text, matchCase) {"
                             "  const selection = window.getSelection();"
                             "  if (selection.isCollapsed) selection.removeAllRanges();"
                             "  return window.find(text, matchCase, false, false, false, false, false);"
                             "}).apply(null, %1)")
                             .arg(QString::fromUtf8(args));
  RunScript(script, [done = std::move(done)](const QVariant& found) { done(found.toBool()); });
}

void THtmlView::CountPages(const QPageLayout& layout, std::function<void(int)> done) {
  page()->printToPdf(
      [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](const QByteArray& pdf) {
        if (!alive.lock()) return;
        page_count_ = PdfPageCount(pdf);
        Later([done, pages = page_count_] { done(pages); });
      },
      layout);
}

void THtmlView::Print(QPrinter& printer, int from, int to) {
  if (printing_) return;
  if (from <= 1 && (page_count_ == 0 || to >= page_count_)) {
    printer.setPrintRange(QPrinter::AllPages);
    printer.setFromTo(0, 0);
  } else {
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(std::max(from, 1), page_count_ > 0 ? std::min(to, page_count_) : to);
  }
  printing_ = true;
  print(&printer);
  // The engine has asked for a PDF of the range's pages alone. Debian's engine (6.4) then draws the
  // pages of that PDF that the printer's range names, counted as in the whole page: named from 1,
  // they are all of its pages. (Later engines draw every page of the PDF.)
  if (printer.printRange() == QPrinter::PageRange) printer.setFromTo(1, printer.toPage() - printer.fromPage() + 1);
}

void THtmlView::RenderProcessEnded() {
  if (reloaded_ || page_url_.isEmpty()) {
    // A page whose renderer has gone loads no further: what is held comes into sight (empty).
    Later([this] { Reveal(); });
    return;
  }
  reloaded_ = true;
  // A new renderer starts for the load, after the engine's call about the old one has returned.
  Later([this] { LoadPage(); });
}

bool THtmlView::KeyEvent(QEvent* event) { return key_handler_ && key_handler_(event); }

void THtmlView::WatchChild(QObject* child) {
  // The engine's widget that takes the keys and the focus.
  if (child->isWidgetType()) child->installEventFilter(this);
}

bool THtmlView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      WatchChild(static_cast<QChildEvent*>(event)->child());
      // The engine's new widget goes behind the picture of the page before.
      if (cover_ != nullptr && cover_->isVisible()) cover_->raise();
      break;
    case QEvent::Resize:
      if (cover_ != nullptr && cover_->isVisible()) cover_->setGeometry(rect());
      break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
      if (KeyEvent(event)) return true;
      break;
    default:
      break;
  }
  return QWebEngineView::event(event);
}

bool THtmlView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Paint:
      if (watched == focusProxy()) RenderPainted();
      break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
      if (KeyEvent(event)) return true;
      break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      if (auto* frame = dynamic_cast<THtmlViewFrame*>(parentWidget())) frame->SetFocused(event->type() == QEvent::FocusIn);
      break;
    default:
      break;
  }
  return QWebEngineView::eventFilter(watched, event);
}

// ---- THtmlViewFrame ----

// Lets through the one request of the view's page and refuses every other.
class THtmlViewFrame::TRequestGuard final : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const bool main_frame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    info.block(view_ == nullptr || !view_->AllowRequest(info.requestUrl(), main_frame));
  }
  THtmlView* view_ = nullptr;
};

namespace {

// Reads a page kept in memory, which it keeps alive, without a copy of its own.
class TPageBuffer final : public QBuffer {
 public:
  TPageBuffer(std::shared_ptr<const std::string> page, QObject* parent) : QBuffer(parent), page_(std::move(page)) {
    setData(QByteArray::fromRawData(page_->data(), static_cast<qsizetype>(page_->size())));
    open(QIODevice::ReadOnly);
  }
  ~TPageBuffer() override {
    close();
    setData(QByteArray());
  }

 private:
  std::shared_ptr<const std::string> page_;
};

}  // namespace

// Serves the view's page from its memory.
class THtmlViewFrame::TPageHandler final : public QWebEngineUrlSchemeHandler {
 public:
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    std::shared_ptr<const std::string> page = view_ != nullptr ? view_->PageFor(job->requestUrl()) : nullptr;
    if (!page) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    job->reply("text/html;charset=utf-8", new TPageBuffer(std::move(page), job));
  }
  THtmlView* view_ = nullptr;
};

THtmlViewFrame::THtmlViewFrame(const char* name, const char* standard_font, QWidget* parent) : QFrame(parent) {
  setObjectName(QString::fromUtf8(name) + "Frame");
  PrepareEngine();
  guard_ = std::make_unique<TRequestGuard>();
  handler_ = std::make_unique<TPageHandler>();
  // A profile without a storage name keeps everything in memory.
  profile_ = std::make_unique<QWebEngineProfile>();
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  profile_->setUrlRequestInterceptor(guard_.get());
  profile_->installUrlSchemeHandler(kPageScheme, handler_.get());
  connect(profile_.get(), &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });

  view_ = new THtmlView(profile_.get(), QString::fromUtf8(standard_font), this);
  view_->setObjectName(QString::fromUtf8(name));
  guard_->view_ = view_;
  handler_->view_ = view_;
  // The border keeps its width, so that the page is not laid out anew when the focus moves.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(view_);
}

THtmlViewFrame::~THtmlViewFrame() {
  // The view takes its page with it, before the page's profile goes.
  guard_->view_ = nullptr;
  handler_->view_ = nullptr;
  delete view_;
  view_ = nullptr;
}

void THtmlViewFrame::SetFocused(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  update();
}

void THtmlViewFrame::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!focused_) return;
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
