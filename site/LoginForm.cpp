#include "site/LoginForm.h"

#include <QJsonArray>

namespace LoginForm {

const PageScript kHasFields{QStringLiteral("login fields"),
                            {QStringLiteral("ids")},
                            QStringLiteral("return ids.every((id) => !!byId(id));")};

const PageScript kFill{QStringLiteral("fill a field"),
                       {QStringLiteral("id"), QStringLiteral("value")},
                       QStringLiteral(R"(
  const field = byId(id);
  if (!field) return false;
  let proto = Object.getPrototypeOf(field), descriptor;
  while (proto && !(descriptor = Object.getOwnPropertyDescriptor(proto, 'value')))
    proto = Object.getPrototypeOf(proto);
  if (descriptor && descriptor.set) descriptor.set.call(field, value); else field.value = value;
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
  return true;)")};

const PageScript kSubmit{
    QStringLiteral("submit the login form"), {QStringLiteral("ids")}, QStringLiteral(R"(
  const fields = ids.map(byId);
  if (!fields.length || !fields.every((field) => field))
    return 'the page lacks one of ' + ids.join(', ');
  const none = 'nothing on the page submits ' + ids.join(', ');
  const doc = fields[0].ownerDocument;
  if (!fields.every((field) => field.ownerDocument === doc)) return none;
  const view = doc.defaultView;
  const usable = (control) => !control.disabled && control.getClientRects().length > 0;
  const submitType = (control) => {
    const type = (control.getAttribute('type') || '').toLowerCase();
    return control.localName === 'input' ? type === 'submit' || type === 'image' : type === 'submit';
  };
  const form = fields[0].form;
  if (form) {
    if (!fields.every((field) => field.form === form)) return none;
    const elements = Object.getOwnPropertyDescriptor(view.HTMLFormElement.prototype, 'elements')
                         .get.call(form);
    const inForm = Array.from(elements).concat(
        Array.from(form.querySelectorAll('input[type=image]')));
    const button = inForm.find((control) =>
        (control.localName === 'button' ? (control.type === 'submit') : submitType(control)) &&
        usable(control));
    if (button) button.click();
    else view.HTMLFormElement.prototype.requestSubmit.call(form);
    return true;
  }
  if (fields.some((field) => field.form)) return none;
  let holder = fields[0].parentElement;
  while (holder && !fields.every((field) => holder.contains(field))) holder = holder.parentElement;
  for (; holder; holder = holder.parentElement) {
    const buttons = Array.from(holder.querySelectorAll(
        'button, input[type=submit], input[type=button], input[type=image], [role=button]'))
        .filter(usable);
    if (!buttons.length) continue;
    const submits = buttons.filter(submitType);
    const choice = submits.length === 1 ? submits[0] : buttons.length === 1 ? buttons[0] : null;
    if (!choice) return none;
    choice.click();
    return true;
  }
  return none;)")};

Task<bool> hasFields(Browser& browser, QStringList ids) {
    const QJsonArray arguments{QJsonArray::fromStringList(ids)};
    const QJsonValue found = co_await browser.RunScript(kHasFields, arguments);
    co_return found.toBool();
}

Task<void> fill(Browser& browser, QString id, QString value) {
    const QJsonArray arguments{id, value};
    const QJsonValue found = co_await browser.RunScript(kFill, arguments);
    if (!found.toBool())
        throw BrowserError(kElementNotFound, QStringLiteral("no element with id %1").arg(id));
}

Task<PageLoad> submit(Browser& browser, QStringList ids) {
    const QJsonArray arguments{QJsonArray::fromStringList(ids)};
    const PageLoad load = co_await browser.RunAction(kSubmit, arguments);
    co_return load;
}

}  // namespace LoginForm
