#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The plain-HTTP side that stands in for the schema repository: a namespace page for every form
// folder (links to its schemat.xsd and styl.xsl) and the files themselves, from a folder laid out
// like the repository. Locations inside the files that point at the repository's host are rewritten
// to the simulator's, so that a renderer fetches a whole chain of stylesheets and schemas from it.
namespace gatewaysim {

// The repository host whose locations are rewritten.
inline constexpr const char* kRepositoryHost = "crd.gov.pl";

struct PublishedReply {
  int status = 404;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

class FormPublisher {
 public:
  // root: the folder that stands for the repository's root; public_base: the simulator's
  // address, "http://host:port/".
  FormPublisher(std::filesystem::path root, std::string public_base);

  // The answer to a GET of the (decoded) path. Paths that leave the root are not found.
  PublishedReply Get(const std::string& path) const;

 private:
  std::filesystem::path root_;
  std::string public_base_;
};

// Rewrites "http://crd.gov.pl/" and "https://crd.gov.pl/" to public_base, except where the URI is a
// namespace name (xmlns, xmlns:*, targetNamespace, namespace attributes): those name the
// documents' vocabulary and stay as they are.
std::string RewriteLocations(std::string_view text, std::string_view public_base);

}  // namespace gatewaysim
