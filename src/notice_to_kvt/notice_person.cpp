/*
 * Builds a KVT person value from one of a notice's people. The name, codes and reference are
 * copied as given. The address book's agent name, calendar server and calendar path are translated
 * to native text.
 */
#include "notice_to_kvt/notice_person_internal.h"

#include "host_access/native_text.h"

namespace kvt {

std::optional<PersonValue> NoticePerson(std::string_view name, const PersonCodes& codes,
                                        const KalveroEntry& details, std::string_view reference) {
  PersonValue person;
  person.name = name;
  person.personKind = codes.personKind;
  person.personFlags = codes.personFlags;
  person.entryType = codes.entryType;
  person.calendarServer = ToNativeText(details.calendarServer, "KalveroCalendarServer");
  person.calendarPath = ToNativeText(details.calendarPath, "KalveroCalendarPath");
  person.agentName = ToNativeText(details.agentName, "KalveroAgentName");
  // All three translations run before this check. If any one of them fails, the whole value is
  // dropped instead of being returned with a field missing.
  if (!person.calendarServer || !person.calendarPath || !person.agentName) return std::nullopt;
  person.reference = std::string(reference);
  return person;
}

}  // namespace kvt
