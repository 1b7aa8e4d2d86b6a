#pragma once

#include <string>

namespace vesklib {

// A dialog that asks for a login and a password (held through std::shared_ptr). The module has
// none of its own; one can be registered with SetLoginPasswordFormFactory.
class IVeskLIBLoginPasswordForm {
 public:
  virtual ~IVeskLIBLoginPasswordForm() = default;

  // The text shown above the two fields (UTF-8).
  virtual void SetPrompt(const std::string& prompt) = 0;

  // Shows the dialog with login and password filled in and returns them as the user left them;
  // true when the user confirmed. Called on the thread that makes the request.
  virtual bool Execute(std::string& login, std::string& password) = 0;
};

}  // namespace vesklib
