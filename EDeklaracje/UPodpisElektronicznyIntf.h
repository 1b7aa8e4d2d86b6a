#pragma once

#include <cstdint>
#include <memory>
#include <string>

// An error left by a failed signing or gateway request: an id and the text shown to the user.
// Held through IErrorPtr; the count of holders is atomic, so an error may be made on a send thread
// and released on the window thread.
class IError {
 public:
  virtual ~IError() = default;
  virtual int32_t GetId() const = 0;
  virtual std::string GetText() const = 0;
};

using IErrorPtr = std::shared_ptr<const IError>;
