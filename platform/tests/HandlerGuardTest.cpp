// The windows' guard: which text the user sees for an exception, and that an event handler's
// exception ends in an error box instead of going on.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/CertStorage.h"
#include "platform/HandlerGuard.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/testing/ScriptedUserInterface.h"

namespace {

// Has a what() member but no std::exception base, so its message must not be used; the table
// expects the unexpected-error text for it.
struct NotAStdException {
  const char* what() const { return "never shown"; }
};

// Builds an exception_ptr without a throw site, so one table can hold any thrown type, including
// an int and a class outside std::exception.
template <class E>
std::exception_ptr Raised(E e) {
  return std::make_exception_ptr(std::move(e));
}

TEST(HandlerGuard, TheTextOfAnExceptionIsItsMessageOrTheUnexpectedErrorText) {
  const std::string unexpected = "Wystąpił nieoczekiwany błąd.";
  EXPECT_EQ(platform::kUnexpectedErrorText, unexpected);
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string text;
  } cases[] = {
      {"runtime_error", Raised(std::runtime_error("Pusty tekst do podpisania")), "Pusty tekst do podpisania"},
      {"logic_error", Raised(std::out_of_range("Indeks certyfikatu poza zakresem")),
       "Indeks certyfikatu poza zakresem"},
      {"registry", Raised(platform::RegistryError("cannot read /x/HKCU.reg: Permission denied")),
       "cannot read /x/HKCU.reg: Permission denied"},
      {"store", Raised(platform::CertStorageError("Nie można otworzyć magazynu MY")), "Nie można otworzyć magazynu MY"},
      {"empty message", Raised(std::runtime_error("")), unexpected},
      {"int", Raised(42), unexpected},
      {"other class", Raised(NotAStdException{}), unexpected},
      {"no exception", nullptr, unexpected},
  };
  // A non-empty what() from any std::exception subclass is shown as it stands; an empty message,
  // any other thrown type, or a null pointer all fall back to the fixed text.
  for (const auto& c : cases) EXPECT_EQ(platform::ExceptionText(c.error), c.text) << c.name;
}

TEST(HandlerGuard, AThrowingHandlerEndsInOneErrorBoxWithTheCaption) {
  platform::testing::ScopedScriptedUserInterface ui;
  bool ran = false;
  // A handler that returns normally runs once and shows no box.
  platform::GuardHandler("UWAGA!", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ui->Boxes().empty());

  platform::GuardHandler("Renvold", [] { throw std::runtime_error("Brak zasobów. Program jest uszkodzony!"); });
  platform::GuardHandler("Renvold", [] { throw 7; });
  // Two throwing handlers give exactly two boxes in call order; the int thrown by the second has
  // no message, so that box carries the fixed text.
  const auto boxes = ui->Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Brak zasobów. Program jest uszkodzony!");
  EXPECT_EQ(boxes[0].caption, "Renvold");
  EXPECT_EQ(boxes[0].flags, platform::mb::kOk | platform::mb::kIconError);
  EXPECT_EQ(boxes[1].text, platform::kUnexpectedErrorText);
}

// A desktop that cannot show the box either: the guard still returns.
class RefusingUserInterface : public platform::testing::ScriptedUserInterface {
 public:
  // Counts each attempt before failing, so the test can show that the guard tried to show a box
  // for each failure and still returned.
  int MessageBox(const std::string&, const std::string&, uint32_t) override {
    ++tries;
    throw std::runtime_error("no display");
  }
  int tries = 0;
};

TEST(HandlerGuard, ABoxThatCannotBeShownStaysInTheGuard) {
  auto ui = std::make_shared<RefusingUserInterface>();
  const auto previous = platform::SetUserInterface(ui);
  EXPECT_NO_THROW(platform::GuardHandler("UWAGA!", [] { throw std::runtime_error("x"); }));
  EXPECT_NO_THROW(platform::ShowException(Raised(std::runtime_error("y")), "UWAGA!"));
  // Restored by hand rather than by a scoped object; EXPECT_NO_THROW does not return early, so
  // this runs even when a check above fails.
  platform::SetUserInterface(previous);
  // Two tries: one from GuardHandler and one from the direct ShowException call, each swallowing
  // the exception thrown by the box.
  EXPECT_EQ(ui->tries, 2);
}

}  // namespace
