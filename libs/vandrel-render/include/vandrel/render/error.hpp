#pragma once
// RenderError: why a picture could not be made, as one line of text.

#include <string>
#include <utility>

namespace vandrel::render {

class RenderError {
 public:
  explicit RenderError(std::string message) : message_(std::move(message)) {}
  // A failed allocation, made without allocating: "out of memory".
  static RenderError out_of_memory() { return RenderError("out of memory"); }

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace vandrel::render
