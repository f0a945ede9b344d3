/*
 * Screens people who do not come from a notice. It writes the people into the "Recipients" item of
 * a note in a newly created database. It screens that note into a recipient list and an agent
 * list, and KvtRouteToAgents then adds routing fields to the message. Both lists are read back as
 * names. Every failing step records a reason in failure. RouteToKalveroAgents also turns running
 * out of memory into a failure, strips any agent routing fields on every failure and tags the
 * failure with kStep.
 */
#include "module/kalvero_routing.h"

#include <new>

#include "host_access/kalvero_entries.h"
#include "host_access/name_lists.h"
#include "host_access/scoped_handles.h"
#include "module/recipient_screening.h"
#include "notice_to_kvt/notice_decomposer.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

using Database = ScopedHandle<platform::DbHandle, platform::CloseDatabase>;
using Note = ScopedHandle<platform::NoteHandle, platform::CloseNote>;

// Passed to InStep on every failure of RouteToKalveroAgents, whichever inner step failed.
constexpr std::string_view kStep = "agent routing";

// A note whose "Recipients" names the people, in a database of its own: what screening and
// routing read of a notice.
bool RecipientsNote(std::span<const std::string> people, Database& database, Note& note) {
  // The note is created inside the database, so the database must exist first.
  if (platform::CreateDatabase(database.out()) != platform::kOk ||
      platform::CreateNote(database.get(), note.out()) != platform::kOk) {
    return false;
  }
  for (const std::string& person : people) {
    // Each person is appended as one more entry of the same item, in the order given.
    if (platform::AppendTextEntry(note.get(), "Recipients", person, 0) != platform::kOk) {
      return false;
    }
  }
  return true;
}

std::optional<KalveroRouting> Route(std::span<const std::string> people, DecomposedMessage& message,
                                    Failure& failure) {
  Database database;
  Note note;
  if (!RecipientsNote(people, database, note)) {
    Fail(failure, "the recipients cannot be held in a note", "Recipients");
    return std::nullopt;
  }
  // Both lists are this call's own, freed when it returns.
  NameList recipients;
  NameList agents;
  ScopedBlock recipientsBlock;
  ScopedBlock agentsBlock;
  // The handles go to the scoped blocks before the result is checked, so a list made before the
  // other one failed is still freed.
  const bool listsMade = NewEmptyNameList(recipients) && NewEmptyNameList(agents);
  recipientsBlock.out() = recipients.handle;
  agentsBlock.out() = agents.handle;
  if (!listsMade) {
    Fail(failure, "the recipient and agent lists cannot be made");
    return std::nullopt;
  }
  KalveroEntries entries;
  Screening screening;
  if (!ScreenRecipients(note.get(), recipients, agents, entries, screening)) {
    Fail(failure, "a recipient cannot be read or looked up in the address book", "Recipients");
    return std::nullopt;
  }
  // Screening itself succeeded here; finding no Kalvero user is a separate failure.
  if (!screening.kalveroRecipientFound) {
    Fail(failure, "no recipient is a Kalvero user in the address book", "Recipients");
    return std::nullopt;
  }
  // KvtRouteToAgents records its own reason in failure.
  if (!KvtRouteToAgents(note.get(), agents.handle, message, entries, failure)) return std::nullopt;
  auto recipientNames = NameListEntries(recipients.handle);
  auto agentNames = NameListEntries(agents.handle);
  if (!recipientNames || !agentNames) {
    Fail(failure, "the recipient and agent lists cannot be read");
    return std::nullopt;
  }
  return KalveroRouting{std::move(*recipientNames), std::move(*agentNames)};
}

}  // namespace

std::optional<KalveroRouting> RouteToKalveroAgents(std::span<const std::string> people,
                                                   DecomposedMessage& message, Failure& failure) {
  std::optional<KalveroRouting> routing;
  try {
    routing = Route(people, message, failure);
  } catch (const std::bad_alloc&) {
    Fail(failure, "out of memory");
  }
  if (!routing) {
    // Routing fields added before a later step failed or threw are removed, so a failed call never
    // leaves partial routing in the message.
    std::erase_if(message.fields, [](const DecomposedField& field) {
      return field.keyword == KVT_AGENTNAME || field.keyword == KVT_AGENTRECIPIENT;
    });
    InStep(failure, kStep);
  }
  return routing;
}

}  // namespace kvt
