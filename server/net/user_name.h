// Name of the account that runs the server, as phones see it in discovery.
#pragma once

// Fills a cleared 64-byte buffer; a name that does not fit with its
// terminator leaves it empty. Returns false when there is no name.
bool fetch_user_name(char (&name)[64]);
