// The explorer's pages, drawn from the /api/ documents. Each page is a
// hash route (#/entry/eor/portal/06000001); nothing is fetched from
// anywhere but this server.
"use strict";

const main = document.getElementById("main");
let overview = null;  // /api/archives, fetched once

// ---- helpers

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function link(href, text) { return el("a", { href }, text); }

function hex(n, digits) { return n.toString(16).toUpperCase().padStart(digits, "0"); }

function idText(value) { return typeof value === "string" ? value.replace(/^0x/, "") : hex(value, 8); }

class HttpError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

// The text of a server's error page, or the status.
async function failure(response) {
  const text = await response.text();
  const found = new DOMParser().parseFromString(text, "text/html").querySelector("p.error");
  return new HttpError(response.status, found ? found.textContent : `${response.status} ${response.statusText}`);
}

async function getJson(url) {
  const response = await fetch(url);
  if (!response.ok) throw await failure(response);
  return response.json();
}

async function getText(url) {
  const response = await fetch(url);
  if (!response.ok) throw await failure(response);
  return response.text();
}

function api(path, rest) { return `/api/n/${path}/${rest}`; }

function table(headers, rows) {
  return el("table", {},
    el("thead", {}, el("tr", {}, headers.map((h) => el("th", {}, h)))),
    el("tbody", {}, rows.map((cells) => el("tr", {}, cells.map((c) => el("td", {}, c))))));
}

function facts(object) {
  return el("table", { class: "facts" }, el("tbody", {},
    Object.entries(object).map(([key, value]) => el("tr", {}, el("th", {}, key),
      el("td", {}, typeof value === "object" && value !== null ? JSON.stringify(value) : String(value))))));
}

function jsonBlock(value) {
  return el("details", { class: "json" }, el("summary", {}, "JSON"),
    el("pre", {}, JSON.stringify(value, null, 2)));
}

function show(...nodes) {
  main.replaceChildren(...nodes);
}

function errorBox(error) {
  return el("div", { class: "error-box" }, el("h2", {}, error.status ? `Error ${error.status}` : "Error"),
    el("p", { class: "error" }, error.message));
}

async function spaces() {
  if (!overview) overview = await getJson("/api/archives");
  return overview.namespaces;
}

async function spaceAt(path) {
  const found = (await spaces()).find((s) => s.path === path);
  if (!found) throw new HttpError(404, `No namespace ${path}`);
  return found;
}

// The namespace path and what follows it in a route's rest ("eor/portal/06000001").
async function splitPath(rest) {
  const all = (await spaces()).map((s) => s.path).sort((a, b) => b.length - a.length);
  for (const path of all) {
    if (rest === path) return [path, ""];
    if (rest.startsWith(path + "/")) return [path, rest.slice(path.length + 1)];
  }
  throw new HttpError(404, `No namespace in ${rest}`);
}

// ---- overview

async function overviewPage() {
  await spaces();
  const parts = [el("h1", {}, "Archives")];
  overview.archives.forEach((archive, index) => {
    parts.push(el("section", { class: "archive" },
      el("h2", {}, archive.name), facts(archive.meta),
      overview.namespaces.filter((s) => s.archive === index).map((s) => el("div", { class: "namespace" },
        el("h3", {}, link(`#/entries/${s.path}`, s.label || "(no label)"), ` — ${s.entries} entries`),
        el("p", { class: "tools" },
          s.weenies ? link(`#/search`, "search weenies") : null, " ",
          s.spells ? link(`#/spells/${s.path}`, "spells") : null, " ",
          s.landblocks ? link(`#/map/${s.path}`, "world map") : null),
        table(["Type", "Label", "Entries"], s.types.map((t) => [
          link(`#/entries/${s.path}?type=${t.type}`, `0x${hex(t.type, 2)}`), t.label, String(t.count)]))))));
  });
  show(...parts);
}

// ---- entry browser

const kPageSize = 100;

async function entriesPage(rest, params) {
  const [path] = await splitPath(rest);
  const space = await spaceAt(path);
  const type = params.get("type") || "";
  const prefix = params.get("prefix") || "";
  const offset = Number(params.get("offset") || 0);
  const query = new URLSearchParams({ type, prefix, offset, limit: kPageSize });
  const listed = await getJson(api(path, `entries?${query}`));
  const go = (changes) => {
    const next = new URLSearchParams({ type, prefix, offset: 0, ...changes });
    location.hash = `#/entries/${path}?${next}`;
  };
  const typeSelect = el("select", { name: "type", onchange: (e) => go({ type: e.target.value }) },
    el("option", { value: "" }, "every type"),
    space.types.map((t) => el("option", { value: String(t.type) }, `${t.label} (${t.count})`)));
  typeSelect.value = type;
  const prefixBox = el("input", { name: "prefix", value: prefix, placeholder: "id prefix (hex)", size: 10 });
  const form = el("form", { class: "filters", onsubmit: (e) => { e.preventDefault(); go({ prefix: prefixBox.value.trim() }); } },
    typeSelect, " ", prefixBox, " ", el("button", { type: "submit" }, "Filter"));
  const pager = el("p", { class: "pager" },
    offset > 0 ? el("a", { href: "#", onclick: (e) => { e.preventDefault(); go({ offset: Math.max(0, offset - kPageSize) }); } }, "« previous") : null,
    ` ${listed.total ? offset + 1 : 0}–${Math.min(listed.total, offset + kPageSize)} of ${listed.total} `,
    offset + kPageSize < listed.total ? el("a", { href: "#", onclick: (e) => { e.preventDefault(); go({ offset: offset + kPageSize }); } }, "next »") : null);
  show(el("h1", {}, `Entries of ${space.label || path}`), form, pager,
    table(["Id", "Type", "Size", "Flags"], listed.entries.map((e) => [
      link(`#/entry/${path}/${idText(e.id)}`, e.id), e.label, String(e.size), String(e.flags)])), pager.cloneNode(true));
}

// ---- entry page

function hexView(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const row = Array.from(bytes.slice(at, at + 16));
    const text = row.map((b) => (b >= 32 && b < 127 ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${hex(at, 8)}  ${row.map((b) => hex(b, 2)).join(" ").padEnd(47)}  ${text}`);
  }
  return el("pre", { class: "hex" }, lines.join("\n"));
}

async function firstBytes(path, id, size) {
  if (!size) return new Uint8Array();
  const response = await fetch(api(path, `raw/${id}`), { headers: { Range: "bytes=0-255" } });
  if (!response.ok) throw await failure(response);
  return new Uint8Array(await response.arrayBuffer()).slice(0, 256);
}

// The decoded record an entry holds, where the site shows one.
async function recordOf(path, space, entry) {
  const id = parseInt(entry.id, 16);
  if (space.spells && id === 0x0E00000E) return el("p", {}, link(`#/spells/${path}`, "The spell table, decoded"));
  if (space.landblocks && (id & 0xFFFF) >= 0xFFFE) {
    return el("p", {}, link(`#/landblock/${path}/${hex(id >>> 16, 4)}`, `Landblock ${hex(id >>> 16, 4)}: terrain and objects`));
  }
  if (space.weenies && entry.type === 14) {
    const lines = (await getText(api(path, "table/weenies"))).split("\n").filter((l) => l);
    const rows = lines.map((l) => JSON.parse(l)).filter((w) => w.file_id === entry.id).slice(0, 500);
    if (!rows.length) return null;
    return el("section", {}, el("h2", {}, "Weenies in this table"),
      table(["WCID", "Name", "Type"], rows.map((w) => [
        link(`#/weenie/${path}/${parseInt(w.wcid, 16)}`, String(parseInt(w.wcid, 16))), w.name ?? "", String(w.weenie_type)])));
  }
  return null;
}

async function entryPage(rest) {
  const [path, id] = await splitPath(rest);
  const space = await spaceAt(path);
  const entry = await getJson(api(path, `entry/${id}`));
  const raw = api(path, `raw/${id}`);
  const native = api(path, `native/${id}`);
  const parts = [el("h1", {}, `Entry ${entry.id}`), facts(entry),
    el("p", { class: "downloads" }, el("a", { href: raw, download: "" }, "Download the raw bytes"), " · ",
      el("a", { href: native, download: "" }, "Download the native form"))];
  if (entry.type === 6 || entry.type === 10) {
    const head = await fetch(native, { method: "HEAD" });
    const type = head.ok ? head.headers.get("Content-Type") : "";
    if (type === "image/jpeg") parts.push(el("figure", {}, el("img", { src: native, alt: `Texture ${entry.id}`, id: "texture" })));
    if (type === "audio/wav") parts.push(el("figure", {}, el("audio", { src: native, controls: "", preload: "none" })));
  }
  parts.push(el("h2", {}, "First bytes"), hexView(await firstBytes(path, id, entry.size)));
  const record = await recordOf(path, space, entry);
  if (record) parts.push(record);
  show(...parts);
}

// ---- records

const kPropertyKinds = ["int", "int64", "bool", "float", "string", "data_id", "instance_id"];

async function weeniePage(rest) {
  const [path, wcid] = await splitPath(rest);
  const weenie = await getJson(api(path, `weenie/${wcid}`));
  const parts = [el("h1", { id: "weenie-name" }, weenie.name ?? `Weenie ${wcid}`),
    facts({ wcid: weenie.wcid, weenie_type: weenie.weenie_type, icon_id: weenie.icon_id, file_id: weenie.file_id })];
  if (weenie.icon_id) {
    for (const space of await spaces()) {
      const found = await getJson(api(space.path, `entries?prefix=${idText(weenie.icon_id)}&limit=1`));
      if (found.total) {
        parts.push(el("p", {}, link(`#/entry/${space.path}/${idText(weenie.icon_id)}`, "Icon: "),
          el("img", { src: api(space.path, `native/${idText(weenie.icon_id)}`), alt: "icon", class: "icon" })));
        break;
      }
    }
  }
  for (const kind of kPropertyKinds) {
    const values = Object.entries(weenie.properties[kind] || {});
    if (!values.length) continue;
    parts.push(el("h2", {}, `${kind} properties`), table(["Key", "Value"], values.map(([k, v]) => [k, String(v)])));
  }
  parts.push(jsonBlock(weenie));
  show(...parts);
}

async function spellsPage(rest) {
  const [path, which] = await splitPath(rest);
  const doc = await getJson(api(path, "spells"));
  const spells = Object.entries(doc.spells || {});
  if (which) {
    const spell = (doc.spells || {})[which];
    if (!spell) throw new HttpError(404, `No spell ${which}`);
    show(el("h1", {}, spell.name ?? `Spell ${which}`), facts({ id: Number(which), ...spell }), jsonBlock(spell));
    return;
  }
  show(el("h1", {}, `Spells of ${path}`), el("p", {}, `${spells.length} spells`),
    table(["Id", "Name", "School", "Mana"], spells.map(([id, s]) => [
      link(`#/spells/${path}/${id}`, id), s.name ?? "", String(s.school ?? ""), String(s.base_mana ?? "")])),
    jsonBlock(doc));
}

// The map's terrain ramp: water blues, then greens, browns, greys, white.
const kRamp = [[0, 14, 36, 104], [22, 44, 104, 184], [28, 206, 194, 142], [36, 96, 156, 72],
  [96, 58, 118, 48], [132, 142, 118, 76], [168, 112, 94, 78], [200, 138, 136, 134],
  [232, 196, 196, 198], [255, 255, 255, 255]];

function heightColour(h) {
  let k = 0;
  while (k + 2 < kRamp.length && h >= kRamp[k + 1][0]) ++k;
  const [a, b] = [kRamp[k], kRamp[k + 1]];
  const t = Math.min(1, Math.max(0, (h - a[0]) / (b[0] - a[0])));
  const [r, g, bl] = [1, 2, 3].map((i) => Math.round(a[i] + (b[i] - a[i]) * t));
  return `background:rgb(${r},${g},${bl});color:${r + g + bl > 400 ? "#000" : "#fff"}`;
}

async function landblockPage(rest) {
  const [path, block] = await splitPath(rest);
  const doc = await getJson(api(path, `landblock/${block}`));
  const grid = el("table", { class: "terrain", id: "terrain" }, el("tbody", {},
    [8, 7, 6, 5, 4, 3, 2, 1, 0].map((j) => el("tr", {}, [0, 1, 2, 3, 4, 5, 6, 7, 8].map((i) => {
      const h = doc.heights[9 * i + j];
      return el("td", { style: heightColour(h), title: `(${i}, ${j}) terrain ${doc.terrain[9 * i + j]}` }, String(h));
    })))));
  const files = await getJson(api(path, `entries?prefix=${block.toUpperCase()}&limit=1000`));
  show(el("h1", {}, `Landblock ${doc.landblock}`),
    el("p", {}, link(`#/map/${path}`, "Back to the map")),
    el("h2", {}, "Heights (north at the top)"), grid,
    el("h2", {}, `Static objects (${doc.objects.length})`),
    table(["Id", "x", "y", "z", "Rotation (w, x, y, z)", "Scale"], doc.objects.map((o) => [
      o.id, String(o.x), String(o.y), String(o.z), `${o.qw}, ${o.qx}, ${o.qy}, ${o.qz}`, String(o.scale)])),
    el("h2", {}, "Files"),
    table(["Id", "Type", "Size"], files.entries.map((e) => [link(`#/entry/${path}/${idText(e.id)}`, e.id), e.label, String(e.size)])),
    jsonBlock(doc));
}

// ---- world map

const kTile = 256;
const kSide = 2040;  // vertex cells across the world at zoom 0 (one pixel each)
const kMaxZoom = 3;

async function mapPage(rest, params) {
  let path = rest;
  if (!path) {
    const first = (await spaces()).find((s) => s.landblocks);
    if (!first) throw new HttpError(404, "No namespace here holds landblocks");
    path = first.path;
  } else {
    [path] = await splitPath(rest);
  }
  const view = el("div", { class: "map", id: "map", tabindex: "0" });
  const layer = el("div", { class: "layer" });
  view.append(layer);
  const label = el("span", { id: "map-zoom" });
  const state = { zoom: Number(params.get("z") || 0), x: 0, y: 0 };
  const side = () => kSide * (1 << state.zoom) + 1;

  function draw() {
    const width = view.clientWidth, height = view.clientHeight;
    label.textContent = `zoom ${state.zoom}${state.zoom >= 2 ? " (objects shown)" : ""}`;
    state.x = Math.round(state.x);
    state.y = Math.round(state.y);
    layer.style.transform = `translate(${-state.x}px, ${-state.y}px)`;
    const wanted = new Set();
    const count = Math.ceil(side() / kTile);
    for (let ty = Math.max(0, Math.floor(state.y / kTile)); ty <= Math.min(count - 1, Math.floor((state.y + height) / kTile)); ++ty) {
      for (let tx = Math.max(0, Math.floor(state.x / kTile)); tx <= Math.min(count - 1, Math.floor((state.x + width) / kTile)); ++tx) {
        const key = `${state.zoom}/${tx}/${ty}`;
        wanted.add(key);
        if (!layer.querySelector(`[data-key="${key}"]`)) {
          layer.append(el("img", { src: api(path, `tile/${key}.png`), "data-key": key, class: "tile", draggable: "false",
            style: `left:${tx * kTile}px;top:${ty * kTile}px`, alt: "" }));
        }
      }
    }
    for (const tile of [...layer.children]) if (!wanted.has(tile.dataset.key)) tile.remove();
  }

  function zoomTo(zoom, cx, cy) {
    zoom = Math.max(0, Math.min(kMaxZoom, zoom));
    if (zoom === state.zoom) return;
    const factor = 2 ** (zoom - state.zoom);
    state.x = (state.x + cx) * factor - cx;
    state.y = (state.y + cy) * factor - cy;
    state.zoom = zoom;
    layer.replaceChildren();
    draw();
  }

  let drag = null;
  view.addEventListener("pointerdown", (e) => { drag = { x: e.clientX, y: e.clientY, sx: state.x, sy: state.y, moved: false }; view.setPointerCapture(e.pointerId); });
  view.addEventListener("pointermove", (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
    state.x = drag.sx - dx;
    state.y = drag.sy - dy;
    draw();
  });
  view.addEventListener("pointerup", (e) => {
    const was = drag;
    drag = null;
    if (!was || was.moved) return;
    const box = view.getBoundingClientRect();
    const px = state.x + e.clientX - box.left, py = state.y + e.clientY - box.top;
    const cell = 8 * (1 << state.zoom);
    const column = Math.floor(px / cell), row = Math.floor((side() - 1 - py) / cell);
    if (column >= 0 && column < 255 && row >= 0 && row < 255) {
      location.hash = `#/landblock/${path}/${hex((column << 8) | row, 4)}`;
    }
  });
  view.addEventListener("wheel", (e) => {
    e.preventDefault();
    const box = view.getBoundingClientRect();
    zoomTo(state.zoom + (e.deltaY < 0 ? 1 : -1), e.clientX - box.left, e.clientY - box.top);
  }, { passive: false });
  const centre = () => [view.clientWidth / 2, view.clientHeight / 2];
  show(el("h1", {}, `World map of ${path}`),
    el("p", { class: "map-tools" },
      el("button", { id: "zoom-in", onclick: () => zoomTo(state.zoom + 1, ...centre()) }, "+"), " ",
      el("button", { id: "zoom-out", onclick: () => zoomTo(state.zoom - 1, ...centre()) }, "−"), " ", label,
      " · drag to pan, wheel to zoom, click a landblock to open it"),
    view);
  draw();
}

// ---- search

async function searchPage(params) {
  const q = params.get("q") || "";
  const box = el("input", { id: "search-query", value: q, placeholder: "wcid, spell id or a word of a name", size: 40 });
  const form = el("form", { onsubmit: (e) => { e.preventDefault(); location.hash = `#/search?q=${encodeURIComponent(box.value.trim())}`; } },
    box, " ", el("button", { type: "submit" }, "Search"));
  if (!q) {
    show(el("h1", {}, "Search"), form);
    return;
  }
  const found = await getJson(`/api/search?q=${encodeURIComponent(q)}`);
  show(el("h1", {}, "Search"), form,
    el("h2", {}, `Weenies (${found.weenies.length})`),
    table(["WCID", "Name", "Namespace"], found.weenies.map((w) => [link(`#/weenie/${w.ns}/${w.id}`, String(w.id)), w.name, w.ns])),
    el("h2", {}, `Spells (${found.spells.length})`),
    table(["Id", "Name", "Namespace"], found.spells.map((s) => [link(`#/spells/${s.ns}/${s.id}`, String(s.id)), s.name, s.ns])));
}

// ---- routing

const routes = [
  ["entries/", entriesPage],
  ["entry/", entryPage],
  ["weenie/", weeniePage],
  ["spells/", spellsPage],
  ["landblock/", landblockPage],
  ["map/", mapPage],
];

async function route() {
  const hash = location.hash.replace(/^#\/?/, "");
  const cut = hash.indexOf("?");
  const where = decodeURIComponent(cut < 0 ? hash : hash.slice(0, cut));
  const params = new URLSearchParams(cut < 0 ? "" : hash.slice(cut + 1));
  try {
    if (where === "") return await overviewPage();
    if (where === "search") return await searchPage(params);
    if (where === "map") return await mapPage("", params);
    for (const [prefix, page] of routes) {
      if (where.startsWith(prefix)) return await page(where.slice(prefix.length), params);
    }
    throw new HttpError(404, `No page ${where}`);
  } catch (error) {
    show(errorBox(error));
  }
}

document.getElementById("search-form").addEventListener("submit", (e) => {
  e.preventDefault();
  location.hash = `#/search?q=${encodeURIComponent(document.getElementById("search-box").value.trim())}`;
});
window.addEventListener("hashchange", route);
route();
