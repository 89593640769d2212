// Which addresses the update check may fetch its feed from. The address can
// be changed in the settings ("Update/URL"), and whatever the feed says is
// offered to the person as the next version of this program, so only an
// encrypted, authenticated transfer is accepted; plain http only to this
// computer, where the tests (and a developer's local feed) serve it.
#pragma once

#include <QString>

// Whether the update check may fetch the feed from address: https to any
// host, http to a loopback address (127.0.0.0/8, ::1, localhost). When it may
// not, reason (if given) gets a plain-text explanation for the person.
bool updateAddressAllowed(const QString &address, QString *reason = nullptr);
