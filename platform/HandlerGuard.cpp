#include "platform/HandlerGuard.h"

#include "platform/MessageBox.h"
#include "platform/UserInterface.h"

namespace platform {

std::string ExceptionText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (*e.what() != '\0') return e.what();
  } catch (...) {
  }
  return kUnexpectedErrorText;
}

void ShowException(std::exception_ptr error, const std::string& caption) noexcept {
  try {
    UserInterface()->MessageBox(ExceptionText(error), caption, mb::kOk | mb::kIconError);
  } catch (...) {
    // Not even the box could be shown: nothing more can be done for the user.
  }
}

}  // namespace platform
