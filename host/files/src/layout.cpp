/*
 * Reads a panel layout from JSON and finds its controls and statesheets by name. parseLayout and
 * readLayoutFile both run readLayout, which throws at the first fault; parseDocument turns that
 * into the error of the result. Statesheets are read before the controls, because a control's
 * properties may name one and that name is checked at once. A control joins the layout only after
 * all its checks have passed.
 */
#include "panelhost/layout.h"

#include <set>

#include "json_file.h"
#include "panelhost/text_rules.h"

namespace panelhost {

using detail::childPointer;
using detail::file_error;
using detail::hasControlCharacter;
using detail::inQuotes;
using detail::json_file;
using detail::object_reader;

// Returns a pointer into `controls`, valid until that list changes, or null when the name is
// unknown. The comparison is exact, so upper and lower case differ.
const layout_control* panel_layout::control(const std::string& name) const {
  for (const layout_control& c : controls) {
    if (c.name == name) {
      return &c;
    }
  }
  return nullptr;
}

bool panel_layout::hasStatesheet(const std::string& name) const {
  for (const layout_statesheet& s : statesheets) {
    if (s.name == name) {
      return true;
    }
  }
  return false;
}

namespace {

const char kNoControlCharacter[] =
    "may hold no control character (line break, tab, NUL, ...): it goes into command texts";

// Property values reach the module as C texts (TG), where a NUL would cut them short.
std::map<std::string, std::string> textMap(const json_file& file, const nlohmann::json& value,
                                           const std::string& pointer, bool properties) {
  // `properties` turns on the checks for texts that go to the module; statesheet styles are read
  // without them.
  if (!value.is_object()) {
    file.fail(pointer, "expected an object of texts");
  }
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string at = childPointer(pointer, it.key());
    if (properties && hasControlCharacter(it.key())) {
      file.fail(at, std::string("a property name ") + kNoControlCharacter);
    }
    if (it->is_string()) {
      out[it.key()] = it->get<std::string>();
      // Only NUL is refused in a value, while a property name may hold no control character at
      // all.
      if (properties && out[it.key()].find('\0') != std::string::npos) {
        file.fail(at, "a property value may hold no NUL: the module reads it as a C text");
      }
    } else if (it->is_number_integer()) {
      // A whole number is kept as its JSON text, so 5 and "5" both end up as the text "5".
      // Fractions, booleans, null and nested values fail below.
      out[it.key()] = it->dump();
    } else {
      file.fail(at, "expected a text or a whole number");
    }
  }
  return out;
}

panel_layout readLayout(const json_file& file) {
  panel_layout layout;
  object_reader top(file, file.root(), "");
  top.onlyKeys({"title", "width", "height", "statesheets", "controls"});
  layout.title = top.text("title", false);
  // A missing size reads as 0, the same as a size written as 0.
  layout.width = top.integer("width", false, 0, 0, 100000);
  layout.height = top.integer("height", false, 0, 0, 100000);

  if (top.has("statesheets")) {
    const nlohmann::json& sheets = top.value().at("statesheets");
    if (!sheets.is_object()) {
      file.fail("/statesheets", "expected an object of statesheets");
    }
    // The sheets are stored in key order, not file order. Two sheets cannot share a name, since
    // the parser refuses a key given twice in one object.
    for (auto it = sheets.begin(); it != sheets.end(); ++it) {
      layout_statesheet sheet;
      sheet.name = it.key();
      const std::string at = childPointer("/statesheets", it.key());
      if (hasControlCharacter(sheet.name)) {
        file.fail(at, std::string("a statesheet name ") + kNoControlCharacter);
      }
      sheet.style = textMap(file, *it, at, false);
      layout.statesheets.push_back(sheet);
    }
  }

  // Unlike the statesheets, the controls must be present, though the list may be empty.
  if (!top.has("controls")) {
    file.fail("/controls", "missing \"controls\"");
  }
  const nlohmann::json& controls = top.value().at("controls");
  if (!controls.is_array()) {
    file.fail("/controls", "expected a list of controls");
  }
  std::set<std::string> names;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const std::string at = "/controls/" + std::to_string(i);
    object_reader r(file, controls[i], at);
    r.onlyKeys({"name", "kind", "label", "x", "y", "width", "height", "enabled", "properties",
                "device", "database"});
    layout_control c;
    c.name = r.text("name", true);
    if (c.name.empty()) {
      r.fail(r.child("name"), "empty control name");
    }
    if (c.name.find_first_of("',") != std::string::npos) {
      r.fail(r.child("name"), "a control name may hold neither a quote nor a comma");
    }
    if (hasControlCharacter(c.name)) {
      r.fail(r.child("name"), std::string("a control name ") + kNoControlCharacter);
    }
    // insert() reports whether the name was new, so looking it up and recording it are one step.
    // The fault is placed at the later of the two controls.
    if (!names.insert(c.name).second) {
      r.fail(r.child("name"), "a second control named " + inQuotes(c.name));
    }
    c.kind = r.text("kind", true);
    if (c.kind != "list" && c.kind != "button" && c.kind != "text") {
      r.fail(r.child("kind"), inQuotes(c.kind) + " is not one of list, button, text");
    }
    c.label = r.text("label", false);
    c.x = r.integer("x", false, 0, 0, 100000);
    c.y = r.integer("y", false, 0, 0, 100000);
    c.width = r.integer("width", false, 0, 0, 100000);
    c.height = r.integer("height", false, 0, 0, 100000);
    c.enabled = r.flag("enabled", true);
    if (r.has("properties")) {
      c.properties = textMap(file, r.value().at("properties"), r.child("properties"), true);
    }
    // A list must name its device and database; the 0 passed as fallback is not used because the
    // member is required.
    if (c.kind == "list") {
      c.device = r.text("device", true);
      if (hasControlCharacter(c.device)) {
        r.fail(r.child("device"), std::string("a device name ") + kNoControlCharacter);
      }
      c.database = r.integer("database", true, 0, 0, 1000);
      // The file's own "select" wins; otherwise it is set to "-1", so a list that has been read
      // has this property in every case.
      if (c.properties.find("select") == c.properties.end()) {
        c.properties["select"] = "-1";
      }
    } else if (r.has("device") || r.has("database")) {
      r.fail(r.child(r.has("device") ? "device" : "database"),
             "only a list is filled from a device");
    }
    // This runs after the properties are read and relies on layout.statesheets being complete. A
    // control without the property passes.
    const auto sheet = c.properties.find("statesheet");
    if (sheet != c.properties.end() && !layout.hasStatesheet(sheet->second)) {
      r.fail(r.child("properties") + "/statesheet",
             "no statesheet " + inQuotes(sheet->second) + " in \"statesheets\"");
    }
    layout.controls.push_back(c);
  }
  return layout;
}

}  // namespace

layout_result parseLayout(const std::string& text, const std::string& origin) {
  return detail::parseDocument(text, origin, &layout_result::layout, readLayout);
}

layout_result readLayoutFile(const std::string& path) {
  // The kind completes the message for a file over the limit: "..., the most a layout may hold".
  return detail::readDocumentFile<layout_result>(path, "a layout", parseLayout);
}

}  // namespace panelhost
