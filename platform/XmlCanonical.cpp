/*
 * Streams a canonical form of a document's element tree from libxml2's SAX parser into a
 * CanonicalSink, without building a tree. CanonicalizeDocumentElement runs the parser over the
 * string via ReadXmlChunk. Canonicalizer's static callbacks write start tags with sorted namespace
 * declarations and attributes, escaped text and processing instructions into a buffer that is
 * flushed to the sink in pieces of about 64 KiB. Entity references, a document type, unbound
 * prefixes, namespace names that need escaping and character references other than an ampersand
 * all stop the parser with kUnsupported. Because flushes happen while parsing, the sink may
 * already hold part of the output when a later construct stops it or the parse fails.
 */
#include "platform/XmlCanonical.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/XmlSec.h"

namespace platform {
namespace {

std::string_view View(const xmlChar* s) {
  return s != nullptr ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// The canonical writer behind the parser's callbacks. Every element of the document is rendered,
// so a namespace declaration is rendered exactly where it changes the binding in scope, and an
// empty default declaration only where it undoes a default namespace.
class Canonicalizer {
 public:
  // The initial binding is the scope inherited from outside the document. A declaration equal to
  // it is not written, and an empty default declaration is dropped where no default is in scope,
  // since BoundUri returns empty for an unbound prefix.
  Canonicalizer(CanonicalSink& sink, std::string_view scope_prefix, std::string_view scope_uri) : sink_(sink) {
    // The extra room past the flush mark lets a tag or text run overshoot kFlushAt before the
    // buffer grows.
    buffer_.reserve(kFlushAt + 4096);
    bindings_.push_back({std::string(scope_prefix), std::string(scope_uri)});
  }

  void Attach(xmlParserCtxtPtr parser) { parser_ = parser; }
  bool Unsupported() const { return unsupported_; }
  bool SawElement() const { return saw_element_; }
  // Buffered output reaches the sink only through Flush, both at the size mark and once after a
  // successful parse.
  void Flush() {
    if (!buffer_.empty()) sink_.Write(buffer_);
    buffer_.clear();
  }

  static xmlSAXHandler Handler() {
    xmlSAXHandler sax;
    // Zeroing leaves every callback not set here null, so those events are ignored. XML_SAX2_MAGIC
    // makes libxml2 call the namespace-aware startElementNs and endElementNs.
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Canonicalizer::OnStart;
    sax.endElementNs = &Canonicalizer::OnEnd;
    sax.characters = &Canonicalizer::OnText;
    // Whitespace and CDATA content go out as ordinary escaped text, so the CDATA markers
    // themselves are not written.
    sax.ignorableWhitespace = &Canonicalizer::OnText;
    sax.cdataBlock = &Canonicalizer::OnText;
    sax.processingInstruction = &Canonicalizer::OnProcessingInstruction;
    // Any entity reference the parser reports, and any document type declaration, stops
    // canonicalization as unsupported.
    sax.reference = &Canonicalizer::OnReference;
    sax.internalSubset = &Canonicalizer::OnDocumentType;
    sax.externalSubset = &Canonicalizer::OnDocumentType;
    return sax;
  }

 private:
  struct Binding {
    std::string prefix;  // empty for the default namespace
    std::string uri;     // empty: no default namespace
  };
  // These views point into libxml2's attribute arrays or into decoded_, so they are valid only
  // within one OnStart call.
  struct Attribute {
    std::string_view uri;  // empty: no namespace
    std::string_view local;
    std::string_view prefix;
    std::string_view value;
    size_t decoded;       // npos, or where in decoded_ the value is when it held an ampersand
    size_t decoded_size;  // and its length there
  };
  static constexpr size_t kFlushAt = 64 * 1024;

  static Canonicalizer& Self(void* ctx) { return *static_cast<Canonicalizer*>(ctx); }

  // The size is checked after appending, so each write to the sink carries at least kFlushAt
  // bytes, except the last one.
  void Put(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= kFlushAt) Flush();
  }

  void Stop() {
    // The flag also silences any callback libxml2 still delivers before the stop takes hold, since
    // every callback checks it first.
    unsupported_ = true;
    if (parser_ != nullptr) xmlStopParser(parser_);
  }

  std::string_view BoundUri(std::string_view prefix) const {
    // Searches innermost first, so the nearest declaration of a prefix wins; an unbound prefix
    // reads as empty, the same as having no default namespace.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    return {};
  }

  // Text and attribute values with the escapes of the canonical form.
  void PutEscaped(std::string_view s, bool attribute) {
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const char* escape = nullptr;
      // Attribute values escape &, <, the double quote, tab, newline and CR; text escapes &, <, >
      // and CR. So a>b in text becomes a&gt;b, while an attribute keeps the >.
      switch (s[i]) {
        case '&': escape = "&amp;"; break;
        case '<': escape = "&lt;"; break;
        case '>': escape = attribute ? nullptr : "&gt;"; break;
        case '"': escape = attribute ? "&quot;" : nullptr; break;
        case '\t': escape = attribute ? "&#x9;" : nullptr; break;
        case '\n': escape = attribute ? "&#xA;" : nullptr; break;
        case '\r': escape = "&#xD;"; break;
        default: break;
      }
      if (escape == nullptr) continue;
      buffer_.append(s.data() + run, i - run);
      buffer_.append(escape);
      run = i + 1;
    }
    buffer_.append(s.data() + run, s.size() - run);
    if (buffer_.size() >= kFlushAt) Flush();
  }

  void PutName(std::string_view prefix, std::string_view local) {
    if (!prefix.empty()) {
      buffer_.append(prefix);
      buffer_ += ':';
    }
    buffer_.append(local);
  }

  // A namespace name is written as libxml2's canonical writer writes it, unescaped; one that would
  // need escaping goes the way of the tree.
  static bool PlainNamespaceName(std::string_view uri) {
    return uri.find_first_of("&<>\"'\t\n\r") == std::string_view::npos;
  }

  static void OnStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nb_namespaces,
                      const xmlChar** namespaces, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    Canonicalizer& c = Self(ctx);
    if (c.unsupported_) return;
    // A prefix that no declaration binds makes a plain name in the tree, which the tree's writer
    // orders as such.
    if (prefix != nullptr && uri == nullptr) return c.Stop();
    c.saw_element_ = true;
    ++c.depth_;
    // marks_ records where this element's bindings begin, so OnEnd can drop them with one resize.
    c.marks_.push_back(c.bindings_.size());
    c.buffer_ += '<';
    c.PutName(View(prefix), View(localname));

    // declared_ is reused scratch; its views point into libxml2's namespace array, which holds
    // only for this callback.
    std::vector<std::pair<std::string_view, std::string_view>>& declared = c.declared_;
    declared.clear();
    for (int i = 0; i < nb_namespaces; ++i) {
      const std::string_view p = View(namespaces[2 * i]), uri = View(namespaces[2 * i + 1]);
      // The xml prefix is bound implicitly, so its declaration is neither written nor tracked.
      if (p == "xml") continue;
      if (!PlainNamespaceName(uri)) return c.Stop();
      // Compared against the bindings before this element's own are pushed, so a redeclaration of
      // the URI already in scope is dropped.
      if (c.BoundUri(p) != uri) declared.emplace_back(p, uri);
    }
    // Sorting by prefix puts the default declaration first, because an empty prefix sorts before
    // any other.
    std::sort(declared.begin(), declared.end());
    for (const auto& [p, uri] : declared) {
      c.buffer_.append(p.empty() ? " xmlns" : " xmlns:");
      c.buffer_.append(p);
      c.buffer_.append("=\"");
      c.buffer_.append(uri);
      c.buffer_ += '"';
    }
    // Every declaration is pushed, redundant ones included, so this element's descendants resolve
    // against it; the mark removes them at the end tag.
    for (int i = 0; i < nb_namespaces; ++i) {
      const std::string_view p = View(namespaces[2 * i]);
      if (p != "xml") c.bindings_.push_back({std::string(p), std::string(View(namespaces[2 * i + 1]))});
    }

    // Attributes the document type would add are none of the document's (and there is no
    // document type here).
    const int count = nb_attributes - nb_defaulted;
    std::vector<Attribute>& attrs = c.attributes_;
    attrs.clear();
    c.decoded_.clear();
    // libxml2 passes five pointers per attribute: local name, prefix, URI, value start and value
    // end.
    for (int i = 0; i < count; ++i) {
      const xmlChar** a = attributes + 5 * i;
      // A prefixed attribute with no namespace has an unbound prefix, which is treated like the
      // element case.
      if (a[1] != nullptr && a[2] == nullptr) return c.Stop();
      // The value is not null-terminated, so its length comes from the end pointer.
      const std::string_view raw(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
      Attribute attr{View(a[2]), View(a[0]), View(a[1]), raw, std::string::npos, 0};
      // Without entity replacement the parser hands an ampersand over as "&#38;"; any other
      // reference would be an entity's.
      if (raw.find('&') != std::string_view::npos) {
        attr.decoded = c.decoded_.size();
        for (size_t at = 0; at < raw.size();) {
          const size_t amp = raw.find('&', at);
          if (amp == std::string_view::npos) {
            c.decoded_.append(raw.substr(at));
            break;
          }
          // Only &#38; is decoded: a&#38;b becomes a&b, which PutEscaped writes back as a&amp;b.
          // Any other reference stops canonicalization.
          if (raw.compare(amp, 5, "&#38;") != 0) return c.Stop();
          c.decoded_.append(raw.substr(at, amp - at));
          c.decoded_ += '&';
          at = amp + 5;
        }
        attr.decoded_size = c.decoded_.size() - attr.decoded;
      }
      attrs.push_back(attr);
    }
    // Canonical order sorts by namespace URI, with no namespace first because empty sorts lowest,
    // then by local name; prefixes play no part.
    std::sort(attrs.begin(), attrs.end(), [](const Attribute& x, const Attribute& y) {
      return x.uri != y.uri ? x.uri < y.uri : x.local < y.local;
    });
    for (const Attribute& attr : attrs) {
      c.buffer_ += ' ';
      c.PutName(attr.prefix, attr.local);
      c.buffer_.append("=\"");
      c.PutEscaped(attr.decoded == std::string::npos ? attr.value
                                                     : std::string_view(c.decoded_).substr(attr.decoded, attr.decoded_size),
                   true);
      c.buffer_ += '"';
    }
    // Put rather than a plain append, so a long tag can trigger a flush.
    c.Put(">");
  }

  static void OnEnd(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
    Canonicalizer& c = Self(ctx);
    if (c.unsupported_) return;
    c.buffer_.append("</");
    c.PutName(View(prefix), View(localname));
    c.Put(">");
    // Drops the bindings this element declared, restoring its parent's scope.
    c.bindings_.resize(c.marks_.back());
    c.marks_.pop_back();
    --c.depth_;
  }

  static void OnText(void* ctx, const xmlChar* text, int len) {
    Canonicalizer& c = Self(ctx);
    // Text outside the document element, at depth 0, is left out of the output.
    if (c.unsupported_ || c.depth_ == 0) return;
    c.PutEscaped(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(len)), false);
  }

  static void OnProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    Canonicalizer& c = Self(ctx);
    if (c.unsupported_ || c.depth_ == 0) return;  // outside the document element: not carried
    c.buffer_.append("<?");
    c.buffer_.append(View(target));
    // A processing instruction without data is written as <?target?> with no space; in its data
    // only CR is escaped.
    if (data != nullptr && *data != 0) {
      c.buffer_ += ' ';
      for (char ch : View(data)) {
        if (ch == '\r') {
          c.buffer_.append("&#xD;");
        } else {
          c.buffer_ += ch;
        }
      }
    }
    c.Put("?>");
  }

  static void OnReference(void* ctx, const xmlChar*) { Self(ctx).Stop(); }

  static void OnDocumentType(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { Self(ctx).Stop(); }

  CanonicalSink& sink_;
  xmlParserCtxtPtr parser_ = nullptr;
  std::string buffer_;
  std::vector<Binding> bindings_;
  std::vector<size_t> marks_;  // the size of bindings_ when each open element started
  // Scratch space of OnStart, kept to spare allocations.
  std::vector<std::pair<std::string_view, std::string_view>> declared_;
  std::vector<Attribute> attributes_;
  std::string decoded_;
  int depth_ = 0;
  bool unsupported_ = false;
  bool saw_element_ = false;
};

struct ParserDeleter {
  void operator()(xmlParserCtxtPtr p) const { xmlFreeParserCtxt(p); }
};

}  // namespace

// The input callback of libxml2's parser copies up to len bytes from the current position. It
// returns 0 once the string is used up, which ends the input.
int ReadXmlChunk(void* context, char* buffer, int len) {
  auto* reader = static_cast<XmlMemoryReader*>(context);
  // position never passes size(), so the subtraction cannot wrap.
  const size_t n = std::min(static_cast<size_t>(len), reader->bytes->size() - reader->position);
  std::memcpy(buffer, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

CanonicalResult CanonicalizeDocumentElement(const std::string& xml, std::string_view scope_prefix,
                                            std::string_view scope_uri, CanonicalSink& sink, std::string& error) {
  error.clear();
  xmlInitParser();
  // The capture supplies the error text that a malformed result reports.
  ScopedXmlErrorCapture capture;
  Canonicalizer canonicalizer(sink, scope_prefix, scope_uri);
  xmlSAXHandler sax = Canonicalizer::Handler();
  XmlMemoryReader reader{&xml, 0};
  std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(
      xmlCreateIOParserCtxt(&sax, &canonicalizer, ReadXmlChunk, nullptr, &reader, XML_CHAR_ENCODING_NONE));
  if (!parser) {
    // A parser context that cannot be created is reported as malformed, with its own message.
    error = "brak pamięci";
    return CanonicalResult::kMalformed;
  }
  // Attached after creation, so that from here on Stop can halt this parser and not only set the
  // flag.
  canonicalizer.Attach(parser.get());
  // XML_PARSE_NONET forbids network access. Entity replacement stays off, so any entity reaches
  // OnReference and stops the parse.
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET);
  xmlParseDocument(parser.get());
  // Checked first, so an unsupported construct is reported as such even when the parse also
  // failed.
  if (canonicalizer.Unsupported()) return CanonicalResult::kUnsupported;
  // Either a parse error or a document with no element counts as malformed.
  if (!parser->wellFormed || !canonicalizer.SawElement()) {
    error = capture.FirstError();
    return CanonicalResult::kMalformed;
  }
  // The remainder below the flush mark reaches the sink only here, on success.
  canonicalizer.Flush();
  return CanonicalResult::kDone;
}

}  // namespace platform
