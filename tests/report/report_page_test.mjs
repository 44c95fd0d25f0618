// The report page of every example program in a real browser: Debian's
// chromium, headless, driven by playwright-core, with every request that is
// not for a file aborted and counted. For each page: every chart draws marks,
// the console shows no error, choosing another SKU-location redraws its
// chart, and the roll-ups shown equal those worked out here from the output
// data sets (the CSV files the step wrote). Screenshots go to the output
// folder.
//
//   node report_page_test.mjs TOV EXAMPLES OUTDIR
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const [tov, examples, outdir] = process.argv.slice(2);
const web = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../host/report/web');
const { chromium } = require(path.join(web, 'node_modules/playwright-core'));

let chromiumPath = '';
for (const d of (process.env.PATH || '').split(':')) {
  const p = path.join(d, 'chromium');
  if (d && fs.existsSync(p)) { chromiumPath = p; break; }
}
if (!chromiumPath) {
  console.log('SKIP: chromium is not installed (scripts/install-deps installs it); ' +
              'the report page was not tested in a browser');
  process.exit(77);
}

let failures = 0, passed = 0;
function check(ok, what) {
  if (ok) { passed++; return; }
  failures++;
  console.log('FAIL: ' + what);
}
function near(a, b) { return Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a), Math.abs(b)); }

// A CSV file as rows of objects (quoted fields, doubled quotes).
function readCsv(file) {
  const text = fs.readFileSync(file, 'utf8');
  const rows = [];
  let field = '', row = [], quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; }
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; }
    else if (c === '\n') { row.push(field); rows.push(row); row = []; field = ''; }
    else if (c !== '\r') field += c;
  }
  if (field !== '' || row.length) { row.push(field); rows.push(row); }
  const head = rows.shift();
  return rows.map(r => Object.fromEntries(head.map((h, i) => [h.toUpperCase(), r[i]])));
}
const num = s => (s === undefined || s === '' || s === '.') ? null : Number(s);

// The roll-up of all networks and echelons, worked out from OUT= rows: the
// SKU-locations with SUCCESSFUL rows and an echelon of 1 or more, each
// counted once, its on-hand the mean over its periods.
function expectedTotals(rows) {
  const skus = new Map();
  for (const r of rows) {
    if (r._STATUS_.trim() !== 'SUCCESSFUL' || !r.SKULOC || !(num(r.ECHELON) >= 1)) continue;
    const k = r.NETWORKID + '\u0001' + r.SKULOC;
    if (!skus.has(k)) skus.set(k, { onhand: [], safety: [] });
    const s = skus.get(k);
    if (num(r.ONHANDMEAN) !== null) s.onhand.push(num(r.ONHANDMEAN));
    if (num(r.SAFETYSTOCK) !== null) s.safety.push(num(r.SAFETYSTOCK));
  }
  const mean = a => a.reduce((x, y) => x + y, 0) / a.length;
  let onhand = null, safety = null;
  for (const s of skus.values()) {
    if (s.onhand.length) onhand = (onhand || 0) + mean(s.onhand);
    if (s.safety.length) safety = (safety || 0) + mean(s.safety);
  }
  return { skulocs: skus.size, onhand, safety };
}

fs.mkdirSync(outdir, { recursive: true });
const data = path.join(outdir, 'out');
fs.rmSync(data, { recursive: true, force: true });
fs.mkdirSync(data);
// The example programs and the README's walk-through, each run from its folder.
const programs = [];
const here = path.dirname(new URL(import.meta.url).pathname);
for (const dir of [examples, path.join(examples, 'walkthrough'), path.join(here, 'failed')])
  for (const f of fs.readdirSync(dir).filter(f => f.endsWith('.tov')).sort())
    programs.push({ dir, file: f });
check(programs.length > 0, 'no example programs in ' + examples);

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tov-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const blocked = [];
await context.route('**/*', route => {
  const url = route.request().url();
  if (url.startsWith('file:')) return route.continue();
  blocked.push(url);
  return route.abort();
});

try {
  for (const { dir, file: program } of programs) {
    const name = program.replace(/\.tov$/, '');
    const page_file = path.join(outdir, name + '.html');
    try {
      execFileSync(tov, ['run', program, '--lib', 'out=' + data, '--report', page_file],
                   { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
    } catch (e) {
      // Exit status 1: the log has an ERROR (the failed network's); the
      // report is written all the same.
      if (!(e.status === 1 && name === 'failed_network')) {
        check(false, `${program}: tov run failed: ${e.stderr}`);
        continue;
      }
    }
    const page = await context.newPage();
    const errors = [];
    page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', e => errors.push(String(e)));
    await page.goto('file://' + page_file);
    await page.waitForSelector('body[data-rendered="yes"]', { timeout: 20000 });

    // Every chart draws marks.
    const charts = await page.$$eval('div.chart', ds => ds.map(d => ({
      id: d.id, kind: d.dataset.kind,
      marks: d.querySelectorAll('svg g.mark-symbol path, svg g.mark-line path, ' +
                                'svg g.mark-path path, svg g.mark-rule line, ' +
                                'svg g.mark-text text').length })));
    check(charts.length > 0, `${program}: the page has no chart`);
    for (const c of charts) check(c.marks > 0, `${program}: chart ${c.id} (${c.kind}) drew no marks`);

    // A failed network is drawn, in red, named with its status.
    const failed = await page.$$eval('div.chart[data-kind="tree"] svg text',
      ts => ts.filter(t => /\(INVD_VALUE\)$/.test(t.textContent))
              .map(t => t.getAttribute('fill') || t.style.fill));
    if (name === 'failed_network')
      check(failed.length === 1 && /#d62728|rgb\(214, 39, 40\)/.test(failed[0]),
            `${program}: the failed network is not marked in the tree (${failed})`);
    else
      check(failed.length === 0, `${program}: a network is marked failed`);

    // Choosing another SKU-location redraws its chart.
    for (const c of charts.filter(c => c.kind === 'sku')) {
      const sel = `#${c.id} select`;
      const options = await page.$$eval(sel + ' option', os => os.map(o => o.value));
      if (options.length < 2) continue;
      const before = await page.$eval(`#${c.id} svg`, s => s.innerHTML);
      await page.selectOption(sel, options[1]);
      await page.waitForFunction(([id, b]) =>
        document.querySelector('#' + id + ' svg').innerHTML !== b, [c.id, before],
        { timeout: 5000 }).catch(() => {});
      const after = await page.$eval(`#${c.id} svg`, s => s.innerHTML);
      check(after !== before, `${program}: choosing ${options[1]} did not redraw ${c.id}`);
    }

    // The numbers shown equal those worked out from the outputs.
    const steps = await page.$$eval('section.step', ss => ss.map(s => ({
      procedure: s.dataset.procedure, objective: s.dataset.objective, out: s.dataset.out,
      total: (() => {
        const t = s.querySelector('table[data-section="ECHELON"]');
        if (!t) return null;
        for (const tr of t.querySelectorAll('tbody tr')) {
          const net = tr.querySelector('td[data-col="NetworkID"]');
          const ech = tr.querySelector('td[data-col="Echelon"]');
          if (net && net.textContent === 'all' && ech && ech.dataset.v === 'null') {
            const v = c => { const td = tr.querySelector(`td[data-col="${c}"]`);
                             return td ? (td.dataset.v === 'null' ? null : Number(td.dataset.v)) : null; };
            return { skulocs: v('SkuLocs'), onhand: v('OnHand'), safety: v('SafetyStock') };
          }
        }
        return null;
      })(),
      purchase: (() => {
        const td = s.querySelector('table[data-section="SYSTEM"] td[data-col="PurchaseCost"]');
        return td ? Number(td.dataset.v) : null;
      })(),
    })));
    for (const [i, s] of steps.entries()) {
      if (!s.out) continue;
      const member = s.out.split('.').pop().toLowerCase();
      const csv = path.join(data, member + '.csv');
      if (!fs.existsSync(csv)) continue;
      const rows = readCsv(csv);
      if (s.procedure === 'VELT') {
        const e = expectedTotals(rows);
        if (e.skulocs === 0) continue;
        check(s.total !== null, `${program} step ${i + 1}: no total row`);
        if (!s.total) continue;
        check(s.total.skulocs === e.skulocs,
              `${program} step ${i + 1}: ${s.total.skulocs} SKU-locations shown, ${e.skulocs} in ${csv}`);
        for (const k of ['onhand', 'safety'])
          check(e[k] === null ? s.total[k] === null : near(s.total[k], e[k]),
                `${program} step ${i + 1}: ${k} ${s.total[k]} shown, ${e[k]} from ${csv}`);
      } else if (s.procedure === 'GANTOR' && s.objective === 'MAX') {
        const sum = rows.reduce((x, r) => x + num(r.PURCHASECOST), 0);
        check(s.purchase !== null && near(s.purchase, sum),
              `${program} step ${i + 1}: purchase cost ${s.purchase} shown, ${sum} in ${csv}`);
      }
    }
    check(errors.length === 0, `${program}: console errors: ${errors.join(' | ')}`);
    await page.screenshot({ path: path.join(outdir, name + '.png'), fullPage: true });
    await page.close();
  }
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
check(blocked.length === 0, 'the pages asked for ' + blocked.join(', '));
console.log(`${passed} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
