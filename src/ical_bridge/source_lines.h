#pragma once

// The line on which each component and property libical read from a text begins: the text's
// layout, as the bounds pass recorded it, paired with libical's tree in document order. So a
// refusal names the property at fault, not the first line that looks like it.

#include <libical/ical.h>

#include <string_view>
#include <unordered_map>
#include <vector>

#include "ical_bridge/ical_bounds.h"

namespace kvt::ical {

class SourceLines {
 public:
  SourceLines() = default;
  // The root as icalparser read the text of the layout, before anything in it is moved. The
  // layout is kept by reference: it outlives this.
  SourceLines(const TextLayout& layout, icalcomponent* root);

  // 0 for what the text did not hold (made by the bridge, or not found).
  int Of(const icalcomponent* component) const;
  int Of(const icalproperty* property) const;
  // The line of the component's first property of a kind; 0 when it has none.
  int OfFirst(icalcomponent* component, icalproperty_kind kind) const;
  // The name of the property written on a property's line, as written: for an X-LIC-ERROR the
  // one libical could not read; empty for a line without ':' or ';', or none found.
  std::string_view NameOf(const icalproperty* property) const;

 private:
  void PairChildren(const TextLayout& layout, icalcomponent* parent,
                    const std::vector<std::size_t>& written);
  void Pair(const TextLayout& layout, icalcomponent* component, std::size_t written);
  void PairProperties(const TextLayout::Component& written, icalcomponent* component);

  std::unordered_map<const icalcomponent*, int> components_;
  std::unordered_map<const icalproperty*, const TextLayout::Property*> properties_;
};

}  // namespace kvt::ical
