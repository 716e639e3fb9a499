/*
 * Translates Glow messages between BER bytes and a tree of elements. Decoding gives each message
 * its own glow_reader, which descends recursively from the root and throws decode_error on
 * malformed input or a passed limit; decode turns that exception into a failed result. Encoding
 * walks the same tree with a ber::writer and uses the same tags and field numbers, so the reader
 * and writer halves must change together. Optional members carry the difference between a field
 * that was absent and one that was present but empty. Small builders at the end make command and
 * connection messages, and a visitor gives each element its full path.
 */
#include "emberplus/glow.h"

#include "emberplus/ber.h"

namespace emberplus {
namespace glow {
namespace {

using ber::application;
using ber::context;
using ber::reader;
using ber::tlv;

namespace app {
// These application tag numbers are wire format, shared by the reading and writing halves. Field
// numbers inside an element are context tags and appear as plain literals where they are used.
constexpr std::uint32_t root = 0;
constexpr std::uint32_t parameter = 1;
constexpr std::uint32_t command = 2;
constexpr std::uint32_t node = 3;
constexpr std::uint32_t element_collection = 4;
constexpr std::uint32_t qualified_parameter = 9;
constexpr std::uint32_t qualified_node = 10;
constexpr std::uint32_t root_element_collection = 11;
constexpr std::uint32_t matrix = 13;
constexpr std::uint32_t target = 14;
constexpr std::uint32_t source = 15;
constexpr std::uint32_t connection = 16;
constexpr std::uint32_t qualified_matrix = 17;
constexpr std::uint32_t label = 18;
}  // namespace app

bool isContext(const tlv& t, std::uint32_t n) {
  return t.tag == context(n);
}

// Holds the state for decoding one message: the limits, the running element count and the skipped
// count. Neither count is ever reset, so a second message needs a new instance.
class glow_reader {
 public:
  explicit glow_reader(const limits& bounds) : bounds_(bounds) {}

  // Accepts exactly one root element and checks for trailing bytes before looking inside it. If
  // the root holds several element collections, their elements join one list, and maxCollection
  // then applies to the joined list.
  root readRoot(const std::uint8_t* data, std::size_t size) {
    reader top(data, size);
    const tlv r = top.expect(application(app::root));
    if (!top.atEnd()) {
      throw decode_error(top.offset(), "bytes after the root element");
    }
    root out;
    reader in = reader::inside(r, 1);
    while (!in.atEnd()) {
      const tlv part = in.next();
      if (part.tag == application(app::root_element_collection)) {
        reader items = reader::inside(part, 2);
        while (!items.atEnd()) {
          const tlv wrapper = items.expect(context(0));
          const tlv e = items.unwrap(wrapper);
          element parsed;
          // The added depth covers two levels, the [0] wrapper and the element in it. A false
          // result means an unmodelled kind, and the half-filled element is dropped.
          if (readElement(e, items.depth() + 2, parsed, true)) {
            add(out.elements, std::move(parsed), e);
          }
        }
      } else {
        ++skipped;  // streams and invocation results
      }
    }
    return out;
  }

  // Public because decode reads it after readRoot returns or throws; after a failure it holds what
  // was skipped up to that point.
  std::size_t skipped = 0;

 private:
  // Checks before appending, so a list never grows past maxCollection: with a limit of 3 the
  // fourth element throws. The last argument serves only to give the error its offset.
  void add(std::vector<element>& to, element&& e, const tlv& where) {
    if (to.size() >= bounds_.maxCollection) {
      throw decode_error(where.offset, "more than " + std::to_string(bounds_.maxCollection) +
                                           " elements in one collection");
    }
    to.push_back(std::move(e));
  }

  // One budget for the whole message, whatever the nesting. Labels, targets, sources and
  // connections draw on it as well as elements, so many small lists together cannot exceed
  // maxElements even if each is within maxCollection.
  void count(const tlv& where) {
    if (++elements_ > bounds_.maxElements) {
      throw decode_error(where.offset, "more than " + std::to_string(bounds_.maxElements) +
                                           " elements in one message");
    }
  }

  // The limit is in encoded bytes, not characters, and is tested before the text is converted, so
  // an oversized one costs no allocation here.
  std::string text(const tlv& t) {
    if (t.length > bounds_.maxText) {
      throw decode_error(t.offset, "a text of " + std::to_string(t.length) + " bytes (at most " +
                                       std::to_string(bounds_.maxText) + ")");
    }
    return ber::readUtf8(t);
  }

  // Unlike text, this must decode first: a part can take several bytes, so the number of parts is
  // not known from the length.
  path readPath(const tlv& t) {
    path p = ber::readRelativeOid(t);
    if (p.size() > bounds_.maxPath) {
      throw decode_error(t.offset, "a path of " + std::to_string(p.size()) + " parts (at most " +
                                       std::to_string(bounds_.maxPath) + ")");
    }
    return p;
  }

  // The type of the result comes from the universal tag alone. A BER null becomes std::monostate,
  // so a field holding null stays distinct from a field that was not sent, which leaves the
  // optional unset.
  glow::value readValue(const tlv& t) {
    if (t.tag.cls != ber::tag_class::universal || t.tag.constructed) {
      throw decode_error(t.offset, "a value was expected, " + ber::describe(t.tag) + " came");
    }
    switch (t.tag.number) {
      case ber::universal::integer:
        return ber::readInteger(t);
      case ber::universal::real:
        return ber::readReal(t);
      case ber::universal::utf8_string:
        return text(t);
      case ber::universal::boolean:
        return ber::readBoolean(t);
      case ber::universal::octet_string:
        return ber::readOctets(t);
      case ber::universal::null:
        ber::readNull(t);
        return std::monostate{};
      default:
        throw decode_error(t.offset, ber::describe(t.tag) + " is not a value Glow knows");
    }
  }

  // Returns false for element kinds this codec does not model (skipped and counted).
  bool readElement(const tlv& e, int depth, element& out, bool rootLevel) {
    // Counted before the kind is looked at, so elements that end up skipped still use the budget.
    count(e);
    const ber::tag t = e.tag;
    // A wrong class or a primitive encoding is an error, while an application tag with an unlisted
    // number is merely skipped in the switch below.
    if (t.cls != ber::tag_class::application || !t.constructed) {
      throw decode_error(e.offset, "an element was expected, " + ber::describe(t) + " came");
    }
    bool qualified = false;
    switch (t.number) {
      case app::node:
        out.kind = element_kind::node;
        break;
      case app::parameter:
        out.kind = element_kind::parameter;
        break;
      case app::matrix:
        out.kind = element_kind::matrix;
        break;
      case app::command:
        out.kind = element_kind::command;
        break;
      case app::qualified_node:
        out.kind = element_kind::node;
        qualified = true;
        break;
      case app::qualified_parameter:
        out.kind = element_kind::parameter;
        qualified = true;
        break;
      case app::qualified_matrix:
        out.kind = element_kind::matrix;
        qualified = true;
        break;
      default:
        ++skipped;
        return false;
    }
    // A qualified element carries its whole path, so it is accepted only at the top level. Nested
    // elements carry just a number, and fullPath joins that to the parent's path.
    if (qualified && !rootLevel) {
      throw decode_error(e.offset, ber::describe(t) + " inside another element");
    }
    out.qualified = qualified;
    reader in = reader::inside(e, depth);
    // Commands have their own layout, where field 0 is the command number and not an address, so
    // they must leave before the shared field loop.
    if (out.kind == element_kind::command) {
      readCommand(e, in, out);
      return true;
    }
    // Fields may come in any order, so a missing address can be detected only once the loop has
    // ended. If a field is repeated, the later one replaces the earlier.
    bool haveAddress = false;
    while (!in.atEnd()) {
      const tlv field = in.next();
      if (field.tag.cls != ber::tag_class::context || !field.tag.constructed) {
        throw decode_error(field.offset, "a field of " + ber::describe(t) + " was expected");
      }
      const std::uint32_t n = field.tag.number;
      if (n == 0) {
        const tlv v = in.unwrap(field);
        // The tag decides how field 0 is decoded: a relative OID for qualified elements, a single
        // integer for the others. writeElement makes the same choice.
        if (qualified) {
          out.path = readPath(v);
        } else {
          out.number = ber::readInteger32(v);
        }
        haveAddress = true;
      } else if (n == 1) {
        const tlv set = in.unwrap(field);
        if (set.tag != ber::set()) {
          throw decode_error(set.offset,
                             "contents must be a SET, " + ber::describe(set.tag) + " came");
        }
        // Two levels down again, for the field wrapper and the SET. The kind settled by the tag
        // picks the contents reader, because the same field number means different things in each:
        // field 2 is isRoot in a node but value in a parameter.
        reader fields = reader::inside(set, depth + 2);
        if (out.kind == element_kind::node) {
          out.node = readNodeContents(fields);
        } else if (out.kind == element_kind::parameter) {
          out.parameter = readParameterContents(fields);
        } else {
          out.matrix = readMatrixContents(fields);
        }
      } else if (n == 2) {
        const tlv collection = in.unwrap(field);
        if (collection.tag != application(app::element_collection)) {
          throw decode_error(collection.offset, "children must be an element collection, " +
                                                    ber::describe(collection.tag) + " came");
        }
        // Set before the loop so that an empty collection gives an empty list and not an unset
        // one; writeElement then writes the empty collection back.
        out.children.emplace();
        reader items = reader::inside(collection, depth + 2);
        while (!items.atEnd()) {
          const tlv wrapper = items.expect(context(0));
          const tlv child = items.unwrap(wrapper);
          element parsed;
          // With a depth of 4 here, the collection is read at 6 and the child's own fields at 8.
          // Passing false makes the child refuse a qualified tag.
          if (readElement(child, depth + 4, parsed, false)) {
            add(*out.children, std::move(parsed), child);
          }
        }
      } else if (out.kind == element_kind::matrix && (n == 3 || n == 4)) {
        // Both lists have the same layout and differ only in the application tag expected around
        // each number. In other kinds of element, fields 3 to 5 are passed over.
        auto& list = n == 3 ? out.targets : out.sources;
        list = readSignals(in.unwrap(field), depth + 2, n == 3 ? app::target : app::source);
      } else if (out.kind == element_kind::matrix && n == 5) {
        out.connections = readConnections(in.unwrap(field), depth + 2);
      }
      // Other fields (templates, schemas) are not needed here.
    }
    // Without this check, an element lacking field 0 would keep its default address and be
    // reported under a path the sender never gave.
    if (!haveAddress) {
      throw decode_error(
          e.offset, ber::describe(t) + (qualified ? " without its path" : " without its number"));
    }
    return true;
  }

  // Requires the command number and takes the field mask if present. The number goes to
  // out.command, not out.number, since a command has no address of its own and fullPath gives it
  // the path of its parent.
  void readCommand(const tlv& e, reader& in, element& out) {
    bool haveNumber = false;
    while (!in.atEnd()) {
      const tlv field = in.next();
      if (isContext(field, 0)) {
        out.command = ber::readInteger32(in.unwrap(field));
        haveNumber = true;
      } else if (isContext(field, 1)) {
        out.dirFieldMask = ber::readInteger32(in.unwrap(field));
      }
      // [2] invocation: functions are not modelled.
    }
    if (!haveNumber) {
      throw decode_error(e.offset, "a command without its number");
    }
  }

  // Every field is optional and stays unset if absent. Unknown fields are passed over, but a known
  // field with a bad value still throws and fails the whole message.
  node_contents readNodeContents(reader& in) {
    node_contents c;
    while (!in.atEnd()) {
      const tlv field = in.next();
      if (field.tag.cls != ber::tag_class::context || !field.tag.constructed) {
        continue;
      }
      switch (field.tag.number) {
        case 0:
          c.identifier = text(in.unwrap(field));
          break;
        case 1:
          c.description = text(in.unwrap(field));
          break;
        case 2:
          c.isRoot = ber::readBoolean(in.unwrap(field));
          break;
        case 3:
          c.isOnline = ber::readBoolean(in.unwrap(field));
          break;
        default:
          break;
      }
    }
    return c;
  }

  // Field numbers not listed here are dropped, so decoding a parameter and encoding it again does
  // not bring them back.
  parameter_contents readParameterContents(reader& in) {
    parameter_contents c;
    while (!in.atEnd()) {
      const tlv field = in.next();
      if (field.tag.cls != ber::tag_class::context || !field.tag.constructed) {
        continue;
      }
      switch (field.tag.number) {
        case 0:
          c.identifier = text(in.unwrap(field));
          break;
        case 1:
          c.description = text(in.unwrap(field));
          break;
        case 2:
          // Value, minimum and maximum each take their type from their own tag; they are not
          // compared with each other or with the type field.
          c.value = readValue(in.unwrap(field));
          break;
        case 3:
          c.minimum = readValue(in.unwrap(field));
          break;
        case 4:
          c.maximum = readValue(in.unwrap(field));
          break;
        case 5:
          c.access = ber::readInteger32(in.unwrap(field));
          break;
        case 9:
          c.isOnline = ber::readBoolean(in.unwrap(field));
          break;
        case 13:
          c.type = ber::readInteger32(in.unwrap(field));
          break;
        default:
          break;
      }
    }
    return c;
  }

  matrix_contents readMatrixContents(reader& in) {
    matrix_contents c;
    while (!in.atEnd()) {
      const tlv field = in.next();
      if (field.tag.cls != ber::tag_class::context || !field.tag.constructed) {
        continue;
      }
      const std::uint32_t n = field.tag.number;
      if (n == 0) {
        c.identifier = text(in.unwrap(field));
      } else if (n == 1) {
        c.description = text(in.unwrap(field));
      } else if (n >= 2 && n <= 7) {
        const std::int32_t v = ber::readInteger32(in.unwrap(field));
        // The order of the slots is the order of fields 2 to 7, so field 5 lands in slots[3],
        // sourceCount. The range test above keeps the index within 0 to 5, and writeElement must
        // number these fields the same way.
        std::optional<std::int32_t>* slots[] = {
            &c.type,        &c.addressingMode,       &c.targetCount,
            &c.sourceCount, &c.maximumTotalConnects, &c.maximumConnectsPerTarget};
        *slots[n - 2] = v;
      } else if (n == 10) {
        const tlv seq = in.unwrap(field);
        if (seq.tag != ber::sequence()) {
          throw decode_error(seq.offset, "labels must be a SEQUENCE");
        }
        // An empty SEQUENCE leaves an empty list, distinct from a matrix that sent no labels
        // field.
        c.labels.emplace();
        reader items = reader::inside(seq, in.depth() + 2);
        while (!items.atEnd()) {
          const tlv wrapper = items.expect(context(0));
          const tlv l = items.unwrap(wrapper);
          if (l.tag != application(app::label)) {
            throw decode_error(l.offset, "a label was expected, " + ber::describe(l.tag) + " came");
          }
          // Labels are not elements and do not pass through readElement, so they are charged to
          // the message budget here.
          count(l);
          label parsed;
          reader lf = reader::inside(l, items.depth() + 2);
          while (!lf.atEnd()) {
            const tlv f = lf.next();
            if (isContext(f, 0)) {
              parsed.basePath = readPath(lf.unwrap(f));
            } else if (isContext(f, 1)) {
              parsed.description = text(lf.unwrap(f));
            }
          }
          if (c.labels->size() >= bounds_.maxCollection) {
            throw decode_error(l.offset, "too many labels");
          }
          c.labels->push_back(std::move(parsed));
        }
      }
    }
    return c;
  }

  // Reads target or source numbers in the order sent and keeps duplicates. The kind argument is
  // the application tag each entry must have, so a source in the targets list is an error.
  std::vector<std::int32_t> readSignals(const tlv& seq, int depth, std::uint32_t kind) {
    if (seq.tag != ber::sequence()) {
      throw decode_error(seq.offset, "targets and sources must be a SEQUENCE");
    }
    std::vector<std::int32_t> out;
    reader items = reader::inside(seq, depth);
    while (!items.atEnd()) {
      const tlv wrapper = items.expect(context(0));
      const tlv s = items.unwrap(wrapper);
      if (s.tag != application(kind)) {
        throw decode_error(s.offset, ber::describe(application(kind)) + " was expected, " +
                                         ber::describe(s.tag) + " came");
      }
      count(s);
      reader f = reader::inside(s, depth + 2);
      // The number must be the first field of the entry; whatever follows it in the entry is not
      // read.
      const tlv number = f.expect(context(0));
      if (out.size() >= bounds_.maxCollection) {
        throw decode_error(
            s.offset, "more than " + std::to_string(bounds_.maxCollection) + " targets or sources");
      }
      out.push_back(ber::readInteger32(f.unwrap(number)));
    }
    return out;
  }

  // Only the target is required. Sources, operation and disposition stay unset when absent, which
  // lets the writer leave them out again.
  std::vector<connection> readConnections(const tlv& seq, int depth) {
    if (seq.tag != ber::sequence()) {
      throw decode_error(seq.offset, "connections must be a SEQUENCE");
    }
    std::vector<connection> out;
    reader items = reader::inside(seq, depth);
    while (!items.atEnd()) {
      const tlv wrapper = items.expect(context(0));
      const tlv c = items.unwrap(wrapper);
      if (c.tag != application(app::connection)) {
        throw decode_error(c.offset,
                           "a connection was expected, " + ber::describe(c.tag) + " came");
      }
      count(c);
      connection parsed;
      bool haveTarget = false;
      reader f = reader::inside(c, depth + 2);
      while (!f.atEnd()) {
        const tlv field = f.next();
        if (isContext(field, 0)) {
          parsed.target = ber::readInteger32(f.unwrap(field));
          haveTarget = true;
        } else if (isContext(field, 1)) {
          const tlv packed = f.unwrap(field);
          // The source list is packed as a relative OID with one part for each source, so the
          // parts 3.17 mean sources 3 and 17. Its length in sources is known only after decoding,
          // hence the limit check afterwards.
          std::vector<std::uint32_t> sources = ber::readRelativeOid(packed);
          if (sources.size() > bounds_.maxSourcesPerConnection) {
            throw decode_error(packed.offset, "a connection with too many sources");
          }
          parsed.sources = std::move(sources);
        } else if (isContext(field, 2)) {
          parsed.operation = ber::readInteger32(f.unwrap(field));
        } else if (isContext(field, 3)) {
          parsed.disposition = ber::readInteger32(f.unwrap(field));
        }
      }
      if (!haveTarget) {
        throw decode_error(c.offset, "a connection without its target");
      }
      if (out.size() >= bounds_.maxCollection) {
        throw decode_error(c.offset,
                           "more than " + std::to_string(bounds_.maxCollection) + " connections");
      }
      out.push_back(std::move(parsed));
    }
    return out;
  }

  limits bounds_;
  // Total for the message so far, advanced and checked only by count.
  std::size_t elements_ = 0;
};

// Writing.

void writeText(ber::writer& w, std::uint32_t field, const std::optional<std::string>& v) {
  // An unset optional writes no field at all, while an empty string is still written. writeInt and
  // writeBool follow the same rule, so zero and false are sent when set.
  if (!v) {
    return;
  }
  w.begin(context(field));
  w.utf8(*v);
  w.end();
}

void writeInt(ber::writer& w, std::uint32_t field, const std::optional<std::int32_t>& v) {
  if (!v) {
    return;
  }
  w.begin(context(field));
  w.integer(*v);
  w.end();
}

void writeBool(ber::writer& w, std::uint32_t field, const std::optional<bool>& v) {
  if (!v) {
    return;
  }
  w.begin(context(field));
  w.boolean(*v);
  w.end();
}

// Unset writes nothing, but a value holding std::monostate writes an explicit null, the reverse of
// what readValue does.
void writeValue(ber::writer& w, std::uint32_t field, const std::optional<glow::value>& v) {
  if (!v) {
    return;
  }
  w.begin(context(field));
  // The types are compared exactly, so a bool is not taken for an integer. The final branch takes
  // whatever is left, the octet string; a type newly added to the variant would also arrive there.
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.null();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.integer(x);
        } else if constexpr (std::is_same_v<T, double>) {
          w.real(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.utf8(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(x);
        } else {
          w.octets(x);
        }
      },
      *v);
  w.end();
}

void writeElement(ber::writer& w, const element& e);

// Wraps each number three deep, as [0], the application tag, then [0] again, which is the layout
// readSignals expects. Each begin needs its own end, in reverse order.
void writeSignals(ber::writer& w, std::uint32_t field, std::uint32_t kind,
                  const std::optional<std::vector<std::int32_t>>& list) {
  if (!list) {
    return;
  }
  w.begin(context(field));
  w.begin(ber::sequence());
  for (std::int32_t n : *list) {
    w.begin(context(0));
    w.begin(application(kind));
    w.begin(context(0));
    w.integer(n);
    w.end();
    w.end();
    w.end();
  }
  w.end();
  w.end();
}

// Writes one element and, by recursion, its children, with fields in ascending number order.
// Contents are written only when they match the kind, so a parameter member set on a node is
// ignored.
void writeElement(ber::writer& w, const element& e) {
  // A command is complete after its number and mask; address, contents and children are not
  // written for it.
  if (e.kind == element_kind::command) {
    w.begin(application(app::command));
    w.begin(context(0));
    w.integer(e.command);
    w.end();
    writeInt(w, 1, e.dirFieldMask);
    w.end();
    return;
  }
  std::uint32_t tag = 0;
  switch (e.kind) {
    case element_kind::node:
      tag = e.qualified ? app::qualified_node : app::node;
      break;
    case element_kind::parameter:
      tag = e.qualified ? app::qualified_parameter : app::parameter;
      break;
    // Commands have already returned, so this is the matrix case.
    default:
      tag = e.qualified ? app::qualified_matrix : app::matrix;
      break;
  }
  w.begin(application(tag));
  w.begin(context(0));
  if (e.qualified) {
    w.relativeOid(e.path);
  } else {
    w.integer(e.number);
  }
  w.end();
  if (e.kind == element_kind::node && e.node) {
    w.begin(context(1));
    // Contents go in a SET because readElement rejects anything else there. The field numbers
    // below must match those in the three contents readers.
    w.begin(ber::set());
    writeText(w, 0, e.node->identifier);
    writeText(w, 1, e.node->description);
    writeBool(w, 2, e.node->isRoot);
    writeBool(w, 3, e.node->isOnline);
    w.end();
    w.end();
  } else if (e.kind == element_kind::parameter && e.parameter) {
    const parameter_contents& c = *e.parameter;
    w.begin(context(1));
    w.begin(ber::set());
    writeText(w, 0, c.identifier);
    writeText(w, 1, c.description);
    writeValue(w, 2, c.value);
    writeValue(w, 3, c.minimum);
    writeValue(w, 4, c.maximum);
    writeInt(w, 5, c.access);
    writeBool(w, 9, c.isOnline);
    writeInt(w, 13, c.type);
    w.end();
    w.end();
  } else if (e.kind == element_kind::matrix && e.matrix) {
    const matrix_contents& c = *e.matrix;
    w.begin(context(1));
    w.begin(ber::set());
    writeText(w, 0, c.identifier);
    writeText(w, 1, c.description);
    writeInt(w, 2, c.type);
    writeInt(w, 3, c.addressingMode);
    writeInt(w, 4, c.targetCount);
    writeInt(w, 5, c.sourceCount);
    writeInt(w, 6, c.maximumTotalConnects);
    writeInt(w, 7, c.maximumConnectsPerTarget);
    if (c.labels) {
      w.begin(context(10));
      w.begin(ber::sequence());
      for (const label& l : *c.labels) {
        w.begin(context(0));
        w.begin(application(app::label));
        // Both parts of a label are written even when empty, as they are plain members and not
        // optionals.
        w.begin(context(0));
        w.relativeOid(l.basePath);
        w.end();
        w.begin(context(1));
        w.utf8(l.description);
        w.end();
        w.end();
        w.end();
      }
      w.end();
      w.end();
    }
    w.end();
    w.end();
  }
  // Children must be unqualified, since readElement refuses a qualified element inside another.
  // The list may be empty, which still writes the collection.
  if (e.children) {
    w.begin(context(2));
    w.begin(application(app::element_collection));
    for (const element& child : *e.children) {
      w.begin(context(0));
      writeElement(w, child);
      w.end();
    }
    w.end();
    w.end();
  }
  if (e.kind == element_kind::matrix) {
    writeSignals(w, 3, app::target, e.targets);
    writeSignals(w, 4, app::source, e.sources);
    if (e.connections) {
      w.begin(context(5));
      w.begin(ber::sequence());
      for (const connection& c : *e.connections) {
        w.begin(context(0));
        w.begin(application(app::connection));
        w.begin(context(0));
        w.integer(c.target);
        w.end();
        // An unset source list omits field 1, so the receiver can tell it from a list that was
        // given.
        if (c.sources) {
          w.begin(context(1));
          w.relativeOid(*c.sources);
          w.end();
        }
        writeInt(w, 2, c.operation);
        writeInt(w, 3, c.disposition);
        w.end();
        w.end();
      }
      w.end();
      w.end();
    }
  }
  w.end();
}

// Visits an element before its children and hands its path down to them. An element numbered 1
// with a child numbered 3 is visited as 1, then 1.3; a command inside it is visited with the path
// 1.
void visitAll(const element& e, const path& parent,
              const std::function<void(const path&, const element&)>& visit) {
  const path here = e.fullPath(parent);
  visit(here, e);
  if (e.children) {
    for (const element& child : *e.children) {
      visitAll(child, here, visit);
    }
  }
}

}  // namespace

// Joins the parts with dots, so {1, 3, 20} gives "1.3.20" and an empty path gives an empty string.
std::string toString(const path& p) {
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i > 0) {
      out += '.';
    }
    out += std::to_string(p[i]);
  }
  return out;
}

// Puts an underscore in front unless the name starts with an ASCII letter or underscore, and
// replaces each slash: "1/Gain" becomes "_1_Gain" and an empty name becomes "_". Other characters
// pass through unchanged, and two names can map to the same identifier, such as "a/b" and "a_b".
std::string identifierFor(const std::string& name) {
  std::string out;
  const char first = name.empty() ? '\0' : name[0];
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (!letter && first != '_') {
    out += '_';
  }
  for (char c : name) {
    out += c == '/' ? '_' : c;
  }
  return out;
}

// A qualified element ignores the parent, and an unqualified command is addressed by it. Anything
// else appends its number, so number 3 under 1.2 gives 1.2.3. The type is spelled glow::path
// because plain path is the member here.
glow::path element::fullPath(const glow::path& parent) const {
  if (qualified || kind == element_kind::command) {
    return qualified ? path : parent;
  }
  glow::path out = parent;
  out.push_back(static_cast<std::uint32_t>(number));
  return out;
}

// Malformed input is reported through ok, error and offset, and the root is then empty, never
// partly filled. Only decode_error is caught; other exceptions, such as a failed allocation, reach
// the caller.
decode_result decode(const std::uint8_t* data, std::size_t size, const limits& bounds) {
  decode_result out;
  glow_reader r(bounds);
  try {
    out.root = r.readRoot(data, size);
    out.ok = true;
  } catch (const decode_error& e) {
    out.error = e.what();
    out.offset = e.offset();
    out.root = root();
  }
  out.skipped = r.skipped;
  return out;
}

// All elements go into one collection, which is written even for a message without elements.
std::vector<std::uint8_t> encode(const root& message) {
  ber::writer w;
  w.begin(application(app::root));
  w.begin(application(app::root_element_collection));
  for (const element& e : message.elements) {
    w.begin(context(0));
    writeElement(w, e);
    w.end();
  }
  w.end();
  w.end();
  return w.take();
}

// Starts each top-level element from an empty parent path, so one numbered 5 is visited as 5.
void forEach(const root& message, const std::function<void(const path&, const element&)>& visit) {
  for (const element& e : message.elements) {
    visitAll(e, path(), visit);
  }
}

// Only get_directory gets a field mask; for other commands it stays unset and is left out of the
// encoding.
element makeCommand(std::int32_t number) {
  element c;
  c.kind = element_kind::command;
  c.command = number;
  if (number == command_number::get_directory) {
    c.dirFieldMask = field_flags::all;
  }
  return c;
}

// An empty path addresses the root, so the command stands alone and kind is not used. Otherwise it
// becomes the child of a qualified element holding nothing but its path. The kind must then be a
// node, parameter or matrix, because writeElement drops the path and children of a command.
root commandAt(const path& where, element_kind kind, std::int32_t number) {
  root r;
  if (where.empty()) {
    r.elements.push_back(makeCommand(number));
    return r;
  }
  element target;
  target.kind = kind;
  target.qualified = true;
  target.path = where;
  target.children = std::vector<element>{makeCommand(number)};
  r.elements.push_back(std::move(target));
  return r;
}

// The kind must be matrix for writeElement to write the connections. An empty list still counts as
// set and sends an empty SEQUENCE.
root connectionsAt(const path& where, std::vector<connection> connections) {
  root r;
  element m;
  m.kind = element_kind::matrix;
  m.qualified = true;
  m.path = where;
  m.connections = std::move(connections);
  r.elements.push_back(std::move(m));
  return r;
}

}  // namespace glow
}  // namespace emberplus
