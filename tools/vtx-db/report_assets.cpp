/*
 * Holds the look and the behaviour of the report page as two string constants. In the browser the
 * script parses the JSON elements of the page, then draws one view into the element "view", chosen
 * by the address's fragment, and draws it anew at each hashchange. The views share the parsed data
 * and the device table's state; the state is read from the fragment when the table is shown and
 * written back after each click or keystroke. The histories and events are parsed on first use and
 * kept. The style sheet and the script meet only in class names, so a change to one has to be
 * matched in the other.
 */
#include "tools/vtx-db/report_assets.h"

namespace vtx::tools {

// The script sets these class names: "list" on its tables, "timeline" and "change" in a device's
// history, "pager" below the filter, "device" around the history and the stored record, which
// stand side by side and wrap when the window is narrow. The words reach() returns double as the
// class of the Reach cell, so rewording "online" or "offline" there loses the colour here.
// "offline" also colours the error messages of the history and the events. The raw string ends at
// the first parenthesis followed by css and a quote, so that sequence must not occur in the rules.
const char* const kReportStyle = R"css(
body { font-family: sans-serif; margin: 0 1.5em 2em; color: #222; }
header { border-bottom: 1px solid #ccc; margin-bottom: 1em; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #ddd; padding: 0.2em 0.6em; text-align: left; vertical-align: top; }
table.list th { cursor: pointer; background: #f4f4f4; }
.offline { color: #a00; } .online { color: #070; }
.timeline li { margin-bottom: 0.6em; } .change { font-family: monospace; }
.pager button { margin: 0 0.3em; }
.device { display: flex; flex-wrap: wrap; gap: 0 3em; align-items: flex-start; }
.device h3 { margin-top: 0; }
)css";

// The script draws as soon as it runs, so "report-data" and "view" must already be in the
// document. Field names such as type_name or reach_status have to match the JSON of the views.
// Deleted devices are left out of the table and of the device page. The fragment counts pages from
// 1 and state.page from 0: "page=2" gives 1 and shows rows 100 to 199. In a timeline of states S0,
// S1, S2, newest first, S0 shows the changes stored with S1, S1 those of S2, and S2 is marked as
// the first stored state.
const char* const kReportScript = R"js(
"use strict";
// A data element's document; a view that printed nothing at all left null.
function parsed(id) {
  const e = document.getElementById(id);
  return (e && JSON.parse(e.textContent)) || {};
}
const data = parsed("report-data");
// The histories and the events are most of the data of a large network and
// only their own pages show them: each is parsed when first needed, so the
// table opens without them.
const later = {};
function part(id) {
  if (!(id in later)) later[id] = parsed(id);
  return later[id];
}
// Names, addresses and times in the order a reader expects: the numbers in
// them by value ("10.0.0.9" before "10.0.0.10"), case aside.
const order = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
const pageSize = 100;
const state = { sort: "name", up: true, filter: "", page: 0 };  // the device table's

function el(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "text") e.textContent = v; else if (k === "on") e.addEventListener(...v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c instanceof Node ? c : String(c));
  return e;
}
function text(v) { return v === null || v === undefined ? "-" : String(v); }
function reach(d) {
  if (!d.reach_status) return "not probed";
  return (d.reach_status & 0x8000) ? "offline" : "online";
}
function deviceLink(id, name) { return el("a", { href: "#device/" + id, text: text(name) }); }
function table(headers, rows) {
  const t = el("table", { class: "list" });
  t.append(el("tr", {}, ...headers.map(h => el("th", { text: h }))));
  for (const r of rows) t.append(el("tr", {}, ...r.map(c => el("td", {}, c))));
  return t;
}

const columns = [
  ["name", "Name"], ["type_name", "Type"], ["domain_name", "Domain"], ["address", "Address"],
  ["reach", "Reach"], ["last_online_time", "Last online"], ["description", "Description"]];
// The live devices with their reach in words and the text a filter
// searches, made once; sorted anew only when the order changes, so that a
// keystroke in the filter of a large network costs one pass.
let live = null, sorted = null;
function sortedDevices() {
  if (!live) {
    live = data.devices.filter(d => !d.deleted).map(d => Object.assign({ reach: reach(d) }, d));
    for (const d of live) d.haystack = columns.map(([k]) => text(d[k])).join("\n").toLowerCase();
  }
  if (!sorted || sorted.key !== state.sort || sorted.up !== state.up) {
    const list = live.slice();
    list.sort((a, b) => order.compare(text(a[state.sort]), text(b[state.sort])) * (state.up ? 1 : -1));
    sorted = { key: state.sort, up: state.up, list };
  }
  return sorted.list;
}

// The table's state in the fragment, "#devices?sort=address&order=down&
// filter=text&page=2", so that a view can be linked to and comes back
// with the browser's back button.
function readTableState(query) {
  const q = new URLSearchParams(query);
  const sort = q.get("sort");
  state.sort = columns.some(([k]) => k === sort) ? sort : "name";
  state.up = q.get("order") !== "down";
  state.filter = q.get("filter") || "";
  state.page = Math.max(0, (parseInt(q.get("page"), 10) || 1) - 1);
}
function rememberTableState() {
  const q = new URLSearchParams();
  if (state.sort !== "name") q.set("sort", state.sort);
  if (!state.up) q.set("order", "down");
  if (state.filter) q.set("filter", state.filter);
  if (state.page) q.set("page", String(state.page + 1));
  const query = q.toString();
  // Not a new entry in the history, and no hashchange: the view is drawn.
  try { history.replaceState(null, "", "#devices" + (query ? "?" + query : "")); } catch (e) { }
}

function showDevices(view, query) {
  readTableState(query);
  const input = el("input", { type: "search", placeholder: "filter", value: state.filter });
  const pager = el("p", { class: "pager" });
  const t = el("table", { class: "list", id: "devices" });
  // Only the table and the pager are drawn again: the filter keeps its
  // focus and its caret.
  const fill = () => {
    const f = state.filter.toLowerCase();
    const list = f ? sortedDevices().filter(d => d.haystack.includes(f)) : sortedDevices();
    const pages = Math.max(1, Math.ceil(list.length / pageSize));
    state.page = Math.min(state.page, pages - 1);
    const go = change => () => { change(); fill(); rememberTableState(); };
    const head = el("tr", {}, ...columns.map(([k, h]) => el("th", {
      text: h + (state.sort === k ? (state.up ? " \u25b2" : " \u25bc") : ""),
      on: ["click", go(() => { state.up = state.sort === k ? !state.up : true; state.sort = k; })] })));
    const rows = list.slice(state.page * pageSize, (state.page + 1) * pageSize).map(d =>
      el("tr", {}, ...columns.map(([k]) => el("td", k === "reach" ? { class: d.reach } : {},
        k === "name" ? deviceLink(d.device_id, d.name) : text(d[k])))));
    t.replaceChildren(head, ...rows);
    pager.replaceChildren(list.length + (list.length === 1 ? " device" : " devices") + ", page " +
      (state.page + 1) + " of " + pages,
      el("button", { text: "previous", on: ["click", go(() => { state.page = Math.max(0, state.page - 1); })] }),
      el("button", { text: "next", on: ["click", go(() => { state.page = Math.min(pages - 1, state.page + 1); })] }));
  };
  input.addEventListener("input", () => {
    state.filter = input.value;
    state.page = 0;
    fill();
    rememberTableState();
  });
  fill();
  view.append(el("h2", { text: "Devices" }), input, pager, t);
}

// A user id with the user's name, when the user is stored.
function userText(id) {
  const u = (data.users || []).find(x => x.device_id === id);
  return u ? text(u.name) + " (" + id + ")" : text(id);
}

function showDevice(view, id) {
  const d = data.devices.find(x => String(x.device_id) === id && !x.deleted);
  if (!d) { view.append(el("p", { text: "No device " + id })); return; }
  // The stored record beside its timeline; a time's packed form says
  // nothing its text does not.
  const fields = Object.entries(d).filter(([k]) => !k.endsWith("_packed")).map(([k, v]) => [k, text(v)]);
  const record = el("section", {}, el("h3", { text: "Stored record" }), table(["Field", "Value"], fields));
  const history = el("section", {}, el("h3", { text: "History" }));
  const h = part("report-history")[id] || {};
  const entries = [];
  for (const kind of ["basic", "extended"]) {
    const chain = h[kind];
    if (!chain) continue;
    if (chain.error) history.append(el("p", { class: "offline", text: kind + " history: " + chain.error }));
    // A state's changes are against the next newer one: they happened at
    // the newer state's time, so the timeline shows them there.
    const states = chain.states || [];
    states.forEach((s, k) => entries.push(Object.assign({ kind, led: (states[k + 1] || {}).changes,
      first: k === states.length - 1 }, s)));
  }
  entries.sort((a, b) => order.compare(text(b.state_time), text(a.state_time)));
  const ul = el("ul", { class: "timeline", id: "history" });
  for (const s of entries) {
    const li = el("li", {}, el("strong", { text: text(s.state_time) }), " " + s.kind + (s.current ? " (current state)" : ""));
    const changes = el("ul", {});
    if (s.first) changes.append(el("li", { text: "first stored state" }));
    for (const c of s.led || []) {
      const shown = c.field === "UserId" ? userText : text;
      changes.append(el("li", { class: "change", text: c.field + ": " + shown(c.old) + " \u2192 " + shown(c.new) }));
    }
    li.append(changes);
    ul.append(li);
  }
  history.append(ul);
  view.append(el("h2", { text: text(d.name) }), el("div", { class: "device" }, history, record));
}

function showUsers(view) {
  const rows = (data.users || []).filter(u => !u.deleted).map(u => {
    const used = el("span", {});
    for (const d of ((data.usage[String(u.device_id)] || {}).devices || [])) {
      used.append(deviceLink(d.device_id, d.name), " ");
    }
    return [text(u.name), text(u.domain_name), text(u.last_online_time), used];
  });
  view.append(el("h2", { text: "Users" }), table(["User", "Domain", "Last seen", "Devices used"], rows));
}

function showEvents(view) {
  const ev = part("report-events");
  view.append(el("h2", { text: "Events of the last cycle (" + text(ev.fixed_time) + ")" }));
  if (ev.error) view.append(el("p", { class: "offline", text: ev.error }));
  const rows = (ev.events || []).map(e => [text(e.kind_name || e.kind), (e.flag_names || []).join(" "),
    e.subject ? text(e.subject.name) : "-", e.monitor ? text(e.monitor.id) : "-", text(e.value),
    text(e.address), (e.ports || []).join(" "), text(e.text)]);
  view.append(table(["Kind", "Flags", "Subject", "Monitor", "Value", "Address", "Ports", "Text"], rows));
}

// The fragment: a route ("device/12") and, for the table, its state after
// a "?".  A route that is no valid percent-encoding (a stray "%") is taken
// as it stands rather than stopping the script.
function currentRoute() {
  const raw = location.hash.slice(1);
  const at = raw.indexOf("?");
  const path = at < 0 ? raw : raw.slice(0, at);
  let route = path;
  try { route = decodeURIComponent(path); } catch (e) { }
  return { route, query: at < 0 ? "" : raw.slice(at + 1) };
}
function draw() {
  const view = document.getElementById("view");
  view.replaceChildren();
  const { route, query } = currentRoute();
  if (route.startsWith("device/")) showDevice(view, route.slice(7));
  else if (route === "users") showUsers(view);
  else if (route === "events") showEvents(view);
  else if (route === "overview") { document.getElementById("overview").scrollIntoView(); showDevices(view, query); }
  else showDevices(view, query);
  // The page drawn, for whoever checks that the script ran to its end.
  view.dataset.route = route && route !== "devices" ? route : "devices";
}
window.addEventListener("hashchange", draw);
draw();
)js";

}  // namespace vtx::tools
