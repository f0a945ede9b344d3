#pragma once

// Owning holders for libical's handles. Only this folder sees libical: the bridge's public
// headers speak in KVT messages and texts.

#include <libical/ical.h>

#include <memory>
#include <string>

namespace kvt::ical {

struct ComponentRelease {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
// A component that belongs to nobody else (not yet added to a parent).
using Component = std::unique_ptr<icalcomponent, ComponentRelease>;

struct PropertyRelease {
  void operator()(icalproperty* property) const { icalproperty_free(property); }
};
using Property = std::unique_ptr<icalproperty, PropertyRelease>;

struct RecurIteratorRelease {
  void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};
using RecurIterator = std::unique_ptr<icalrecur_iterator, RecurIteratorRelease>;

struct TimezoneRelease {
  void operator()(icaltimezone* zone) const { icaltimezone_free(zone, 1); }
};
// A zone made from a VTIMEZONE; builtin zones belong to libical and are never held here.
using OwnedTimezone = std::unique_ptr<icaltimezone, TimezoneRelease>;

// Adds a property to a component, which then owns it.
inline void Add(icalcomponent* component, Property property) {
  icalcomponent_add_property(component, property.release());
}
inline void Add(icalcomponent* component, Component child) {
  icalcomponent_add_component(component, child.release());
}

// A text libical made for the caller (the *_r functions), copied and released.
inline std::string TakeText(char* text) {
  if (text == nullptr) return {};
  std::string copy(text);
  icalmemory_free_buffer(text);
  return copy;
}

}  // namespace kvt::ical
