// The status page of the local API: one HTML text, nothing loaded from
// elsewhere. It asks for the token once and keeps it in the tab's session
// storage (gone when the tab closes), never in a URL.
#include "com/HttpService.h"

namespace tavrix {

// Returns a pointer to a string literal with static storage, so a caller may keep it for the
// program's whole run and must not free it.
const char* HttpStatusPage() {
  // The script keeps the token in session storage and sends it as a Bearer header on /v1/health,
  // /v1/devices and /v1/tasks; a 401 removes it, so the login form shows again. Cells are filled
  // through textContent, so device and task strings appear as text and are not parsed as HTML. A
  // task row gets the "err" class whenever its result is not 0, its end time is read as seconds
  // and multiplied by 1000 for the Date, and after all three calls succeed the body gets
  // data-loaded="yes".
  return R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Tavrix</title>
<style>
body{font:14px sans-serif;margin:1.5em;color:#222}
table{border-collapse:collapse;margin-bottom:1.5em}td,th{border:1px solid #ccc;padding:3px 8px;text-align:left}
tr.err td{background:#fdd;color:#900}#msg{color:#900}
</style></head><body>
<h1>Tavrix device hub</h1>
<p id="health"></p><p id="msg"></p>
<form id="login" hidden><label>Token: <input id="token" type="password" size="70" autocomplete="off"></label>
<button>Show</button></form>
<h2>Devices</h2><table id="devices"><tr><th>Code</th><th>Kind</th><th>Manufacturer</th><th>Model</th><th>Protocol</th><th>Interface</th></tr></table>
<h2>Last tasks</h2><table id="tasks"><tr><th>Ended</th><th>Device</th><th>Kind</th><th>Tag</th><th>Result</th><th>Error</th><th>Seconds</th></tr></table>
<script>
"use strict";
const $ = id => document.getElementById(id);
function row(table, cells, cls) {
  const tr = table.insertRow();
  if (cls) tr.className = cls;
  for (const c of cells) tr.insertCell().textContent = c;
}
async function call(path) {
  const r = await fetch(path, {headers: {Authorization: "Bearer " + sessionStorage.getItem("tavrixToken")}});
  if (r.status === 401) { sessionStorage.removeItem("tavrixToken"); throw new Error("the token was refused"); }
  if (!r.ok) throw new Error(path + ": HTTP " + r.status);
  return r.json();
}
async function show() {
  if (!sessionStorage.getItem("tavrixToken")) { $("login").hidden = false; return; }
  $("login").hidden = true;
  try {
    const h = await call("/v1/health");
    $("health").textContent = "Version " + h.version + ", up " + Math.round(h.uptime) + " s, database " + h.database +
      ", queue " + h.queue;
    for (const d of await call("/v1/devices"))
      row($("devices"), [d.code, d.kind, d.manufacturer, d.model, d.protocol, d.interface]);
    for (const t of await call("/v1/tasks"))
      row($("tasks"), [new Date(t.end * 1000).toLocaleString(), t.device, t.kind, t.tag, t.res, t.errortxt,
                       t.seconds.toFixed(3)], t.res === 0 ? "" : "err");
    document.body.dataset.loaded = "yes";
  } catch (e) { $("msg").textContent = e.message; $("login").hidden = !!sessionStorage.getItem("tavrixToken"); }
}
$("login").addEventListener("submit", e => {
  e.preventDefault();
  sessionStorage.setItem("tavrixToken", $("token").value.trim());
  show();
});
show();
</script></body></html>
)HTML";
}

}  // namespace tavrix
