/*
 * Turns a meeting summary into readable text. SubjectOf picks a label from the iTIP method and,
 * for replies, the answer given. MeetingText adds whichever time, place, organizer and comment
 * lines are present, and PlainTextOf adds a note about the attachment.
 */
#include "gateway/calendar_summary.h"

namespace kvt::gateway {

std::string SubjectOf(const CalendarSummary& summary) {
  // Any method not matched below, REQUEST included, reads as an invitation, and a REPLY with an
  // unlisted answer reads "Reply".
  std::string label = "Invitation";
  if (summary.method == "CANCEL")
    label = "Cancelled";
  else if (summary.method == "COUNTER")
    label = "New time proposed";
  else if (summary.method == "REPLY" && summary.answer == "ACCEPTED")
    label = "Accepted";
  else if (summary.method == "REPLY" && summary.answer == "DECLINED")
    label = "Declined";
  else if (summary.method == "REPLY" && summary.answer == "TENTATIVE")
    label = "Tentative";
  else if (summary.method == "REPLY" && summary.answer == "DELEGATED")
    label = "Delegated";
  else if (summary.method == "REPLY")
    label = "Reply";
  // Method CANCEL with title "Budget" gives "Cancelled: Budget"; with no title it gives just
  // "Cancelled".
  return summary.title.empty() ? label : label + ": " + summary.title;
}

std::string MeetingText(const CalendarSummary& summary) {
  std::string text = SubjectOf(summary) + "\n\n";
  if (!summary.start.empty()) {
    text += "When:      " + summary.start;
    if (!summary.end.empty()) text += " to " + summary.end;
    text += "\n";
  }
  if (!summary.location.empty()) text += "Where:     " + summary.location + "\n";
  if (!summary.organizer.empty()) text += "Organizer: " + summary.organizer + "\n";
  if (!summary.comment.empty()) text += "Comment:   " + summary.comment + "\n";
  return text;
}

std::string PlainTextOf(const CalendarSummary& summary) {
  std::string text = MeetingText(summary);
  text += "\nThe calendar entry is attached; a calendar program shows it";
  text += summary.method == "REQUEST" ? " with buttons to accept or decline it.\n" : ".\n";
  return text;
}

}  // namespace kvt::gateway
