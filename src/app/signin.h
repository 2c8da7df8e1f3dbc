#pragma once
// Signing in from the sign-in page: started in the background, polled by the page.
#include <string>

#include "linkjob/job.h"

namespace tvx::app {

// The one sign-in job of the app.
linkjob::Job& signInJob();

// Starts the sign-in and answers empty text at once; a press while one runs changes nothing.
std::string signIn(const std::string& email, const std::string& password);
// The sign-in's outcome so far: done once it ended, with the error's text or empty on success.
linkjob::Result signInResult();
// Signs in and waits for the answer: empty text on success (and the signed-in signal gets an
// event), else the error's text.
std::string signInNow(const std::string& email, const std::string& password);

}  // namespace tvx::app
