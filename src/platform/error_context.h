#pragma once
// Errors leave the program's hooks and posted steps as exceptions. On their
// way out they are wrapped once per boundary they cross, so that the report
// of an error that ends the program names the chain of calls it came through.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

/// Marks a boundary that an error crossed ("in on_start"). The error that
/// arose is nested inside it (std::nested_exception); what() repeats the
/// text of that innermost error so that a plain catch still reads well.
class CallError : public std::runtime_error {
 public:
  CallError(std::string where, const std::string& text)
      : std::runtime_error(text), where_(std::move(where)) {}
  /// The name of the call the error left, e.g. "on_start".
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

/// Calls `body()` and returns its result; an error that leaves it passes on
/// as a CallError naming `where`, with the original error nested inside.
template <class Body>
decltype(auto) in_call(const std::string& where, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    std::throw_with_nested(CallError(where, e.what()));
  } catch (...) {
    std::throw_with_nested(CallError(where, "unknown error"));
  }
}

/// The error that arose first: `error` with every CallError around it removed.
std::exception_ptr innermost_error(std::exception_ptr error);

/// The report of an error that ends the program, several lines: its kind
/// (the type's name), its text, and the calls it left, outermost first.
std::string describe_error(std::exception_ptr error);

}  // namespace platform
