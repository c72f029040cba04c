#pragma once
#include <QString>
#include <QStringList>

#include "async/Async.h"
#include "browser/Browser.h"

// How a login form is found and sent, as page scripts the browser runs: which fields (by id),
// which form holds them, which button sends it. The ids and the values go to the page only as
// the scripts' arguments.
namespace LoginForm {

// Whether the page shows a field with each of those ids.
extern const PageScript kHasFields;
// Puts the value into the field with that id as typing does: through the field's own value
// setter (a page's script may watch the property on the field itself), then the events a page's
// script listens for. Returns whether there was such a field.
extern const PageScript kFill;
// Submits the fields as a user does. In the form that holds them all: its submit button, else
// requestSubmit(), so its submit event runs, through the prototype so no field named like a
// form's member can hide it; never the form's bare submit(). In no form: the one button (or the
// one submit control) of the nearest element that holds every field and some button. Fields in
// different documents, or in different forms, are not sent.
extern const PageScript kSubmit;

Task<bool> hasFields(Browser& browser, QStringList ids);
// Throws BrowserError (kElementNotFound) when there is no field with that id.
Task<void> fill(Browser& browser, QString id, QString value);
// Ends with the load that the submission started (Browser::RunAction). Throws BrowserError
// (kElementNotFound) when a field is missing or nothing would submit them; nothing is clicked
// then.
Task<PageLoad> submit(Browser& browser, QStringList ids);

}  // namespace LoginForm
