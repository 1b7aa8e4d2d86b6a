/*
 * Serves a folder of form files in answer to GET paths. Get turns the request path into a relative
 * path, resolves it and keeps it inside the canonical root. A folder answers with a link page for
 * schemat.xsd and styl.xsl. An XML-like file has the repository host's URLs rewritten to
 * public_base_ by RewriteLocations, except where an attribute names a namespace. Anything else,
 * and any failure, gives the same Not Found page.
 */
#include "tools/gateway-sim/FormPublisher.h"

#include <sstream>
#include <vector>

#include "tools/gateway-sim/Codec.h"

namespace gatewaysim {

namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         c == '-' || c == '.';
}

// The attribute whose value begins just before `at` (after its quote, and an inner quote of an
// XPath string), or empty when the text there is not an attribute value's start.
std::string_view AttributeBefore(std::string_view text, size_t at) {
  size_t i = at;
  if (i > 0 && text[i - 1] == '\'' && i > 1 && text[i - 2] == '"') --i;  // select="'http://...'"
  if (i == 0 || (text[i - 1] != '"' && text[i - 1] != '\'')) return {};
  --i;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i == 0 || text[i - 1] != '=') return {};
  --i;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  const size_t end = i;
  while (i > 0 && IsNameChar(text[i - 1])) --i;
  return text.substr(i, end - i);
}

bool NamesANamespace(std::string_view attribute) {
  // Namespace names are compared as strings, so they keep the repository host while locations
  // point to the public base.
  return attribute == "xmlns" || attribute.substr(0, 6) == "xmlns:" || attribute == "targetNamespace" ||
         attribute == "namespace";
}

bool IsRewritten(const std::filesystem::path& file) {
  const std::string ext = AsciiLower(file.extension().string());
  return ext == ".xsd" || ext == ".xsl" || ext == ".xslt" || ext == ".xml";
}

std::string ContentType(const std::filesystem::path& file) {
  if (IsRewritten(file)) return "text/xml; charset=utf-8";
  const std::string ext = AsciiLower(file.extension().string());
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".pdf") return "application/pdf";
  return "application/octet-stream";
}

PublishedReply NotFound() {
  PublishedReply r;
  r.body = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n";
  return r;
}

// The relative path of a request, or nothing when it has a segment that could leave the root.
bool RelativePath(const std::string& path, std::filesystem::path& out) {
  // Backslashes and NUL bytes are refused outright, and the '.' and '..' segments below refuse the
  // whole path.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos) {
    return false;
  }
  std::stringstream ss(path.substr(1));
  out.clear();
  for (std::string segment; std::getline(ss, segment, '/');) {
    if (segment == "." || segment == "..") return false;
    // Empty segments from doubled or trailing slashes are dropped. For example, "/a//b/" gives
    // a/b, and "/" gives the empty path, which is the root itself.
    if (!segment.empty()) out /= segment;
  }
  return true;
}

bool Inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Compares whole components, so /srv/formsX is not inside /srv/forms even though its text starts
  // the same way.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

std::string RewriteLocations(std::string_view text, std::string_view public_base) {
  static const std::string kOrigins[] = {std::string("http://") + kRepositoryHost + "/",
                                         std::string("https://") + kRepositoryHost + "/"};
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t next = std::string_view::npos;
    const std::string* origin = nullptr;
    for (const auto& o : kOrigins) {
      // Of the http and https origins, the one found earlier in the text is handled next.
      const size_t found = text.find(o, at);
      if (found < next) {
        next = found;
        origin = &o;
      }
    }
    if (origin == nullptr) break;
    out.append(text.substr(at, next - at));
    if (NamesANamespace(AttributeBefore(text, next))) {
      out.append(*origin);
    } else {
      out.append(public_base);
    }
    at = next + origin->size();
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

FormPublisher::FormPublisher(std::filesystem::path root, std::string public_base)
    : root_(std::filesystem::canonical(root)), public_base_(std::move(public_base)) {}

PublishedReply FormPublisher::Get(const std::string& path) const {
  std::filesystem::path relative;
  if (!RelativePath(path, relative)) return NotFound();
  std::error_code ec;
  // weakly_canonical follows symbolic links, so a link leading out of the root is caught by
  // Inside.
  const std::filesystem::path target = std::filesystem::weakly_canonical(root_ / relative, ec);
  if (ec || !Inside(root_, target)) return NotFound();

  if (std::filesystem::is_directory(target, ec)) {
    std::vector<std::string> files;
    for (const char* name : {"schemat.xsd", "styl.xsl"}) {
      if (std::filesystem::is_regular_file(target / name, ec)) files.push_back(name);
    }
    if (files.empty()) return NotFound();
    // For the root the relative path is empty, so the page title is public_base_ itself, with a
    // slash added when it is missing.
    std::string folder = public_base_ + relative.generic_string();
    if (folder.back() != '/') folder += "/";
    PublishedReply page;
    page.status = 200;
    page.body = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + XmlEscape(folder) +
                "</title>\n</head>\n<body>\n<h1>" + XmlEscape(folder) + "</h1>\n<ul>\n";
    for (const auto& name : files) {
      page.body += "<li><a href=\"" + XmlEscape(folder + name) + "\">" + name + "</a></li>\n";
    }
    page.body += "</ul>\n</body>\n</html>\n";
    return page;
  }
  if (!std::filesystem::is_regular_file(target, ec)) return NotFound();
  auto content = ReadFileBytes(target);
  if (!content) return NotFound();
  PublishedReply file;
  file.status = 200;
  file.content_type = ContentType(target);
  // Files of any other kind are sent byte for byte.
  file.body = IsRewritten(target) ? RewriteLocations(*content, public_base_) : std::move(*content);
  return file;
}

}  // namespace gatewaysim
