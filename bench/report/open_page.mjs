// Opens a report page in headless chromium (offline) and prints how long it
// took until every chart was drawn, best of N openings.
//   node open_page.mjs PAGE.html [N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const web = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../host/report/web');
const { chromium } = require(path.join(web, 'node_modules/playwright-core'));
const [file, times = '3'] = process.argv.slice(2);
const exe = (process.env.PATH || '').split(':').map(d => path.join(d, 'chromium'))
  .find(p => fs.existsSync(p));
if (!exe) { console.error('chromium is not installed'); process.exit(2); }
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tov-bench-'));
const ctx = await chromium.launchPersistentContext(profile, { executablePath: exe, headless: true,
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
await ctx.route('**/*', r => r.request().url().startsWith('file:') ? r.continue() : r.abort());
const runs = [];
for (let i = 0; i < Number(times); i++) {
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  const t0 = Date.now();
  await page.goto('file://' + path.resolve(file));
  await page.waitForSelector('body[data-rendered="yes"]', { timeout: 120000 });
  runs.push((Date.now() - t0) / 1000);
  if (i === 0) {
    const marks = await page.$$eval('div.chart', ds => ds.map(d =>
      `${d.dataset.kind} ${d.querySelectorAll('svg path, svg line, svg text').length}`));
    console.log('marks drawn per chart: ' + marks.join(', '));
  }
  if (errors.length) console.error('page errors: ' + errors.join(' | '));
  await page.close();
}
await ctx.close();
fs.rmSync(profile, { recursive: true, force: true });
console.log(`opened and drawn in ${Math.min(...runs).toFixed(2)} s (best of ${runs.length}: ` +
            runs.map(r => r.toFixed(2)).join(', ') + ')');
