#pragma once

// ATTENDEE and ORGANIZER: a KVT person and its calendar address.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/carrier_context.h"
#include "ical_bridge/ical_handles.h"
#include "kvt_format/values.h"

namespace kvt::ical {

// replyStatus replaces the PARTSTAT of the person's status for the replying attendee;
// delegatedTo is the address of the delegate.
Property WritePerson(icalproperty_kind kind, const PersonValue& person,
                     std::optional<icalparameter_partstat> replyStatus,
                     const std::string& delegatedTo, const CarrierContext& context);
std::optional<PersonValue> ReadPerson(icalproperty* property, const CarrierContext& context);
// An ORGANIZER or ATTENDEE of a name: its calendar address and CN only.
Property WritePersonAddress(icalproperty_kind kind, std::string_view name,
                            const CarrierContext& context);

// For recipients outside the organisation a person's internal texts (calendar server, path,
// agent) do not leave: each is taken out of person. One the address book holds alike for the
// person's name is named in the list returned (X-KVT-FROM-BOOK: "SERVER/PATH/AGENT"), for the
// book gives it back; any other is also taken out of arrives, with a warning naming property.
std::string LeaveInternalTextsOut(PersonValue& person, PersonValue& arrives,
                                  const CarrierContext& context, std::string_view property);
// The texts an X-KVT-FROM-BOOK list names, from the address book, where the person has none; a
// text the book no longer holds is left out with a warning naming property and line.
void TakeTextsFromBook(PersonValue& person, const std::optional<std::string>& fromBook,
                       const CarrierContext& context, std::string_view property, int line);

// The calendar address of a name: mailto: with the mail address of its address-book entry, or
// with the address the name holds ("Anna Berg <anna@example.com>", "anna@example.com"), else
// the name's URI.
std::optional<std::string> AddressOfName(std::string_view native, const CarrierContext& context);
// The CN of a name (UTF-8): the display part of a name that holds a mail address, empty for a
// bare address.
std::optional<std::string> DisplayNameOf(std::string_view native, uint32_t codePage = 0);
// The name behind a calendar address and its CN (UTF-8, empty when none): the name of the
// address-book entry that has the mail address; else, for a mail address, "CN <address>", or
// the address alone when the CN is empty or only the address; the name a URI of a name holds;
// else the CN, or the address. None when nothing can be made of it. A warning about the address
// names the property it was read from, where given.
std::optional<std::string> NameOfAddress(std::string_view address, std::string_view cn,
                                         const CarrierContext& context,
                                         icalproperty* readFrom = nullptr);

}  // namespace kvt::ical
