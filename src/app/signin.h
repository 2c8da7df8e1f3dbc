#pragma once
// Signing in from the sign-in page: started in the background, polled by the page.
#include <stop_token>
#include <string>

#include "core/sync.h"
#include "linkauth/service.h"
#include "linkjob/job.h"

namespace tvx::app {

class AppContext;

// Starts the sign-in on the context's job and answers empty text at once; a press while one
// runs changes nothing.
std::string signIn(AppContext& ctx, const std::string& email, const std::string& password);
// The sign-in's outcome so far: done once it ended, with the error's text or empty on success.
linkjob::Result signInResult(AppContext& ctx);
// Signs in and waits for the answer: empty text on success (and `signedIn` gets an event),
// else the error's text. The service's stop ends the wait as a failure.
std::string signInNow(Queue<bool>& signedIn, const std::string& email, const std::string& password,
                      const linkauth::Service& service = {});

// The same for the running app (the diagnostic modes).
std::string signIn(const std::string& email, const std::string& password);
linkjob::Result signInResult();
std::string signInNow(const std::string& email, const std::string& password);

}  // namespace tvx::app
