"""Scheduling mail as the clients on either side send it, for the gateway's tests and figures."""

import email.message
import email.policy
import email.utils


def kvt_mail(kvt_bytes, sender, recipients, subject, message_id):
    """Mail as a Kalvero client sends it: a note and the KVT text as kalbook.kvt."""
    message = email.message.EmailMessage(policy=email.policy.SMTP)
    message["From"] = sender
    message["To"] = ", ".join(recipients)
    message["Subject"] = subject
    message["Message-ID"] = message_id
    message["Date"] = email.utils.formatdate()
    message.set_content("Scheduling message from a Kalvero client.\n")
    message.add_attachment(kvt_bytes, maintype="application", subtype="octet-stream",
                           filename="kalbook.kvt")
    return message.as_bytes()


def imip_mail(ics_text, sender, recipients, subject, message_id):
    """Mail as a calendar client sends it: text and text/calendar with its method."""
    method = next(line.split(":", 1)[1].strip() for line in ics_text.splitlines()
                  if line.startswith("METHOD:"))
    message = email.message.EmailMessage(policy=email.policy.SMTP)
    message["From"] = sender
    message["To"] = ", ".join(recipients)
    message["Subject"] = subject
    message["Message-ID"] = message_id
    message["Date"] = email.utils.formatdate()
    message.set_content("A meeting.\n")
    message.add_alternative(ics_text.encode(), maintype="text", subtype="calendar",
                            params={"method": method, "charset": "UTF-8"})
    return message.as_bytes()
