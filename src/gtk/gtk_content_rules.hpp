// The engine's store of compiled content rules (the navigation rules of every window), kept in
// the cache folder under a name that carries the rules' digest.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace tamvero::gtk {

// Gets the filter (either may be null) and the error that left it out, and owns both.
using ContentRulesReady = std::function<void(WebKitUserContentFilter* filter, GError* error)>;

// Main thread: hands `ready` the compiled form of `rules`, from the store in `folder`, or
// compiled now (off the main thread, by the engine) where the store does not hold them yet.
// Compiling takes tens of milliseconds, so an unchanged set is only read back, and a changed one
// compiled once, after which the sets of earlier builds go. Where the store cannot take them (a
// full or read-only cache), they are compiled in a private temporary folder instead.
void load_content_rules(const std::string& folder, const std::string& rules, ContentRulesReady ready);

// Rules asked for before the window that needs them exists, so that reading them back (or
// compiling them) overlaps the rest of the start: their answer waits here for that window.
// Main thread only.
class EarlyContentRules {
 public:
  // Starts loading `rules` from the store in `folder` at once.
  static std::shared_ptr<EarlyContentRules> start(const std::string& folder, std::string rules);
  ~EarlyContentRules();
  EarlyContentRules(const EarlyContentRules&) = delete;
  EarlyContentRules& operator=(const EarlyContentRules&) = delete;

  const std::string& rules() const { return rules_; }
  bool answered() const { return answered_; }
  // Hands `ready` the answer, once it has come. Once.
  void take(const ContentRulesReady& ready);

 private:
  explicit EarlyContentRules(std::string rules) : rules_(std::move(rules)) {}
  void answer(WebKitUserContentFilter* filter, GError* error);

  std::string rules_;
  bool answered_ = false;
  WebKitUserContentFilter* filter_ = nullptr;  // owned until taken
  GError* error_ = nullptr;                    // owned until taken
};

}  // namespace tamvero::gtk
