// The explorer in headless Chromium: the sample portal archive, a generated
// island of landblocks and a texture holding a real JPEG picture, served by
// `dravik serve`, every page opened as a reader would, no console error
// allowed; screenshots for the docs.
//
//   node explorer_test.mjs DRAVIK MAKE_SAMPLES MAKE_LANDBLOCK_DAT SCREENSHOT_DIR
//
// Exits 77 (skipped) where Chromium or puppeteer-core is not installed.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const [dravik, makeSamples, makeLandblockDat, shots] = process.argv.slice(2);
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => fs.existsSync(p));
let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  console.log("puppeteer-core is not installed (make deps): skipped");
  process.exit(77);
}
if (!chromium) {
  console.log("Chromium is not installed (make deps): skipped");
  process.exit(77);
}

function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
  console.log(`ok: ${what}`);
}

function run(program, args, cwd) {
  const done = spawnSync(program, args, { cwd, encoding: "utf8" });
  if (done.status !== 0) throw new Error(`${program} ${args.join(" ")}: ${done.stderr}`);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "explorer-"));
fs.mkdirSync(shots, { recursive: true });
let server = null;
let browser = null;
try {
  run(makeSamples, [dir]);
  // An island of 24 x 24 landblocks around 0x7F7F, with static objects.
  run(makeLandblockDat, ["world.dat", "world-ids.txt", "6000", "24"], dir);
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: [...(process.getuid() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--window-size=1200,900"],
  });
  // A real JPEG picture, made by the browser, stored as a texture record.
  const maker = await browser.newPage();
  const jpeg = await maker.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = 96;
    canvas.height = 64;
    const g = canvas.getContext("2d");
    const ramp = g.createLinearGradient(0, 0, 96, 64);
    ramp.addColorStop(0, "#2a6f97");
    ramp.addColorStop(1, "#f4a261");
    g.fillStyle = ramp;
    g.fillRect(0, 0, 96, 64);
    return canvas.toDataURL("image/jpeg").split(",")[1];
  });
  await maker.close();
  const header = Buffer.alloc(24);
  header.writeUInt32LE(500, 16);
  fs.mkdirSync(path.join(dir, "pictures"));
  fs.writeFileSync(path.join(dir, "pictures", "06000010.6"), Buffer.concat([header, Buffer.from(jpeg, "base64")]));
  run(dravik, ["vra-pack", "--namespace", "demo/pictures", "pictures", "pictures.vra"], dir);

  server = spawn(dravik, ["serve", "--port", "0", "portal.dat", "world.dat", "pictures.vra"], { cwd: dir });
  const first = await new Promise((resolve, reject) => {
    readline.createInterface({ input: server.stdout }).once("line", resolve);
    server.once("exit", (code) => reject(new Error(`serve ended with ${code}`)));
  });
  const match = /^Serving 3 archives at (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(first);
  check(match, `the startup line: ${first}`);
  const base = match[1];

  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 900 });
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`page: ${e.message}`));
  page.on("response", (r) => { if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`); });
  const shot = (name) => page.screenshot({ path: path.join(shots, `${name}.png`) });

  await page.goto(base);
  await page.waitForSelector("section.archive");
  const names = await page.$$eval("section.archive h2", (hs) => hs.map((h) => h.textContent));
  check(names.join() === "portal.dat,world.dat,pictures.vra", "the overview names the archives");
  await shot("overview");

  // The entry browser, then a texture's page with its picture decoded.
  await page.click('a[href="#/entries/demo/pictures"]');
  await page.waitForSelector('a[href="#/entry/demo/pictures/06000010"]');
  await page.click('a[href="#/entry/demo/pictures/06000010"]');
  await page.waitForSelector("#texture");
  await page.waitForFunction(() => document.querySelector("#texture").complete);
  const width = await page.$eval("#texture", (img) => img.naturalWidth);
  check(width === 96, `the texture is decoded (naturalWidth ${width})`);
  check(await page.$("pre.hex") !== null, "the entry page shows its first bytes");
  await shot("texture");

  // A sound plays in an <audio> element.
  await page.goto(`${base}#/entry/eor/portal/0A000001`);
  await page.waitForSelector("audio");
  check(true, "a sound gets an audio element");

  // A weenie found by a word of its name, and its page.
  await page.goto(`${base}#/search`);
  await page.waitForSelector("#search-query");
  await page.type("#search-query", "buckler");
  await page.keyboard.press("Enter");
  await page.waitForSelector('a[href="#/weenie/eor/portal/1235"]');
  await shot("search");
  await page.click('a[href="#/weenie/eor/portal/1235"]');
  await page.waitForSelector("#weenie-name");
  const title = await page.$eval("#weenie-name", (h) => h.textContent);
  check(title === "Buckler", `the weenie page names it (${title})`);
  await shot("weenie");

  // The map: zoomed in twice around landblock 0x7F7F, then clicked there.
  await page.goto(`${base}#/map/eor/cell`);
  await page.waitForSelector("#map img.tile");
  const box = await (await page.$("#map")).boundingBox();
  // Landblock 0x7F7F: column and row 0x7F, 8 pixels each at zoom 0.
  const side = 2041;
  const at = { x: 0x7F * 8 + 4, y: side - 1 - (0x7F * 8 + 4) };
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(box.x + 10 - (at.x - box.width / 2), box.y + 10 - (at.y - box.height / 2), { steps: 5 });
  await page.mouse.up();
  await page.click("#zoom-in");
  await page.click("#zoom-in");
  const zoom = await page.$eval("#map-zoom", (s) => s.textContent);
  check(zoom.startsWith("zoom 2"), `the map zooms (${zoom})`);
  await page.waitForFunction(() => [...document.querySelectorAll("#map img.tile")].every((i) => i.complete && i.naturalWidth === 256));
  await shot("map");
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForSelector("#terrain");
  const heading = await page.$eval("h1", (h) => h.textContent);
  check(heading === "Landblock 0x7F7F", `a click opens the landblock (${heading})`);
  await shot("landblock");

  check(problems.length === 0, `no errors on any page${problems.length ? ":\n  " + problems.join("\n  ") : ""}`);
} finally {
  if (browser) await browser.close();
  if (server) server.kill("SIGTERM");
  fs.rmSync(dir, { recursive: true, force: true });
}
