#include "run_options.h"

namespace panelhost {

void run_service_options::add(CLI::App& run, const std::vector<run_service>& services) {
  run.add_option("--bind", bind_,
                 "Address the web page and every served router link listen on; other than "
                 "loopback, anyone who can reach it can operate the panel")
      ->capture_default_str();
  for (const run_service& service : services) {
    for (const run_option& o : service.options) {
      entry& e = entries_.emplace_back();
      e.name = o.name;
      CLI::Option* option = run.add_option(o.name, e.given, o.help);
      option->expected(o.values);
      option->multi_option_policy(o.repeatable ? CLI::MultiOptionPolicy::TakeAll
                                               : CLI::MultiOptionPolicy::Throw);
      if (o.what == run_option::kind::number) {
        option->check(CLI::Range(o.low, o.high));
        option->type_name("INT");
      }
      if (!o.defaultText.empty()) {
        option->default_str(o.defaultText);
      }
      e.option = option;
    }
  }
}

run_values run_service_options::values() const {
  run_values v;
  v.bind = bind_;
  for (const entry& e : entries_) {
    if (e.option->count() > 0) {
      v.set(e.name, e.given);
    }
  }
  return v;
}

}  // namespace panelhost
