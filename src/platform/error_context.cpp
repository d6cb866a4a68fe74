/*
 * Reads the chains that in_call builds, CallError around CallError around the first error:
 * walk_nested rethrows each level to inspect it and follows std::nested_exception inward,
 * innermost_error keeps the last level reached, and describe_error gathers every CallError's
 * where() outermost first.
 */
#include "platform/error_context.h"

#include <vector>

#include "platform/type_name.h"

namespace platform {

namespace {

// Walks the nesting from the outside in; calls `visit` with each error.
template <class Visit>
void walk_nested(std::exception_ptr error, Visit visit) {
  while (error) {
    std::exception_ptr inner;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      visit(error, &e);
      if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
        inner = nested->nested_ptr();
      }
    } catch (...) {
      // A non-std exception has no nested part, so the walk stops here.
      visit(error, nullptr);
    }
    error = inner;
  }
}

}  // namespace

std::exception_ptr innermost_error(std::exception_ptr error) {
  std::exception_ptr last = error;
  walk_nested(error, [&](std::exception_ptr current, const std::exception*) { last = current; });
  return last;
}

std::string describe_error(std::exception_ptr error) {
  std::vector<std::string> calls;
  std::string kind = "unknown error";
  std::string text;
  walk_nested(error, [&](std::exception_ptr current, const std::exception* e) {
    if (auto* call = dynamic_cast<const CallError*>(e)) {
      calls.push_back(call->where());
      return;
    }
    // Kind and text come only from the innermost level: CallError("on_start") around
    // runtime_error("x") reports text "x" and one line "in on_start".
    if (current != innermost_error(error)) return;
    if (e) {
      kind = type_name(typeid(*e));
      text = e->what();
    }
  });
  std::string report = "Error: " + kind + ": " + text + "\n";
  if (!calls.empty()) {
    report += "Calls, outermost first:\n";
    for (const auto& call : calls) report += "  in " + call + "\n";
  }
  return report;
}

}  // namespace platform
