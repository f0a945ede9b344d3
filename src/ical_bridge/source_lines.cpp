#include "ical_bridge/source_lines.h"

#include <string_view>
#include <vector>

#include "ical_bridge/ical_text.h"

namespace kvt::ical {
namespace {

// How far past the next unpaired line a property's line is looked for: libical drops no more
// than a stray line or two without a trace, and a longer search would make a component of many
// unpaired properties cost the square of their number.
constexpr std::size_t kLookahead = 64;

// The kind libical gives a component of a BEGIN's name: any it does not know is an X- one.
icalcomponent_kind KindOfName(const std::string& name) {
  const icalcomponent_kind kind = icalcomponent_string_to_kind(name.c_str());
  return kind == ICAL_NO_COMPONENT ? ICAL_X_COMPONENT : kind;
}

std::string_view PropertyName(icalproperty* property) {
  const icalproperty_kind kind = icalproperty_isa(property);
  const char* name = kind == ICAL_X_PROPERTY
                         ? icalproperty_get_x_name(property)
                         : icalproperty_kind_to_string(kind);
  return name != nullptr ? name : "";
}

// libical adds a parameter's error after the property that keeps its other parameters; any
// other error stands in place of the line it could not read.
bool IsParameterError(icalproperty* error) {
  icalparameter* type = icalproperty_get_first_parameter(error, ICAL_XLICERRORTYPE_PARAMETER);
  if (type == nullptr) return false;
  const icalparameter_xlicerrortype kind = icalparameter_get_xlicerrortype(type);
  return kind == ICAL_XLICERRORTYPE_PARAMETERNAMEPARSEERROR ||
         kind == ICAL_XLICERRORTYPE_PARAMETERVALUEPARSEERROR;
}

}  // namespace

SourceLines::SourceLines(const TextLayout& layout, icalcomponent* root) {
  if (root == nullptr) return;
  // Several objects stand under an XROOT, which has no line of its own.
  if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
    PairChildren(layout, root, layout.tops);
  } else if (!layout.tops.empty()) {
    Pair(layout, root, layout.tops.front());
  }
}

void SourceLines::Pair(const TextLayout& layout, icalcomponent* component, std::size_t written) {
  const TextLayout::Component& begun = layout.components[written];
  if (icalcomponent_isa(component) != KindOfName(begun.name)) return;
  components_.emplace(component, begun.line);
  PairProperties(begun, component);
  PairChildren(layout, component, begun.children);
}

// Each child with the next one written of its kind. libical puts every VTIMEZONE it adds before
// the other children, the last one added first: those are paired from the last written.
void SourceLines::PairChildren(const TextLayout& layout, icalcomponent* parent,
                               const std::vector<std::size_t>& written) {
  struct OfKind {
    std::vector<std::size_t> written;
    std::size_t taken = 0;
  };
  std::unordered_map<int, OfKind> byKind;
  for (std::size_t index : written) {
    byKind[KindOfName(layout.components[index].name)].written.push_back(index);
  }
  for (icalcomponent* child = icalcomponent_get_first_component(parent, ICAL_ANY_COMPONENT);
       child != nullptr; child = icalcomponent_get_next_component(parent, ICAL_ANY_COMPONENT)) {
    const icalcomponent_kind kind = icalcomponent_isa(child);
    const auto found = byKind.find(kind);
    if (found == byKind.end() || found->second.taken == found->second.written.size()) continue;
    OfKind& candidates = found->second;
    const std::size_t next = candidates.taken++;
    Pair(layout, child,
         kind == ICAL_VTIMEZONE_COMPONENT ? candidates.written[candidates.written.size() - 1 - next]
                                          : candidates.written[next]);
  }
}

void SourceLines::PairProperties(const TextLayout::Component& written, icalcomponent* component) {
  const auto& lines = written.properties;
  std::size_t next = 0;        // the first line no property is paired with yet
  std::size_t valuesLeft = 0;  // of the line paired last, for the lists libical splits
  const TextLayout::Property* last = nullptr;
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
    if (icalproperty_isa(p) == ICAL_XLICERROR_PROPERTY) {
      if (!IsParameterError(p) && next < lines.size()) {
        last = &lines[next++];
        valuesLeft = 0;
      }
      if (last != nullptr) properties_.emplace(p, last);
      continue;
    }
    const std::string_view name = PropertyName(p);
    if (valuesLeft > 0 && last != nullptr && NamesMatch(last->name, name)) {
      --valuesLeft;
      properties_.emplace(p, last);
      continue;
    }
    std::size_t at = next;
    const std::size_t end = std::min(lines.size(), next + kLookahead);
    while (at < end && !NamesMatch(lines[at].name, name)) ++at;
    if (at == end) continue;
    last = &lines[at];
    valuesLeft = last->values - 1;
    properties_.emplace(p, last);
    next = at + 1;
  }
}

int SourceLines::Of(const icalcomponent* component) const {
  const auto found = components_.find(component);
  return found != components_.end() ? found->second : 0;
}

int SourceLines::Of(const icalproperty* property) const {
  const auto found = properties_.find(property);
  return found != properties_.end() ? found->second->line : 0;
}

int SourceLines::OfFirst(icalcomponent* component, icalproperty_kind kind) const {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  return property != nullptr ? Of(property) : 0;
}

std::string_view SourceLines::NameOf(const icalproperty* property) const {
  const auto found = properties_.find(property);
  return found != properties_.end() ? std::string_view(found->second->name) : std::string_view();
}

}  // namespace kvt::ical
