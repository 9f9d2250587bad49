// The HTML report in a real browser: Debian's chromium driven by playwright-core, one browser for
// every check. Renders the fixture records (and one real quick run), then checks what a reader gets:
// no requests, no active content, hostile texts as text, the figures, themes and narrow layouts.
// Screenshots go to the --out folder for people to look at.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require(path.join(__dirname, 'node_modules', 'playwright-core'));

const opt = {};
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const HOSTILE = "<script>alert(1)</script>'><svg onload=alert(1)> \"q\" & co";
const ALLOWED = new Set(('html head meta title style body main header footer div section span b br a code table ' +
  'thead tbody tr th td p h2 h3 h4 i ul li details summary svg g rect text tspan path line').split(' '));
let passed = 0, failed = 0;
function check(name, ok, detail) {
  if (ok) { passed++; return; }
  failed++;
  console.log(`FAIL ${name}${detail === undefined ? '' : ': ' + JSON.stringify(detail)}`);
}
function eq(name, got, want) { check(name, JSON.stringify(got) === JSON.stringify(want), { got, want }); }

const out = path.resolve(opt.out);
const pages = path.join(out, 'pages');
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(pages, { recursive: true });

function render(args) { execFileSync(opt.render, [pages, ...args], { stdio: 'inherit' }); }

function prepare() {
  const fixtures = fs.readdirSync(opt.fixtures).filter(f => f.endsWith('.json')).sort();
  render(fixtures.map(f => path.join(opt.fixtures, f)));
  const history = (score) => {
    const file = path.join(out, `history-${score}.json`);
    fs.writeFileSync(file, JSON.stringify([
      { id: 'older-run-1', comparable: true, score_version: '3.3', score: 99.0 },
      { id: 'other-version', comparable: true, score_version: '3.2', score: 1.0 },
      { id: 'older-run-2', comparable: true, score_version: '3.3', score: score },
      { id: 'not-comparable', comparable: false, score_version: '3.3', score: 1.0 },
    ]));
    return file;
  };
  const roles = path.join(opt.fixtures, 'roles.json');
  render(['--history', history(12.345), '--as', 'delta_zero', roles]);
  render(['--history', history(12.79), '--as', 'delta_fall', roles]);
  return fixtures.map(f => f.replace(/\.json$/, ''));
}

// A real run of one small network, its report as the program writes it.
function realRun() {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'ks-report-run-'));
  try {
    const stdout = execFileSync(opt.cli, ['--accept-terms', 'run', '--quick', '--workload', 'ocr_cls'],
      { env: { PATH: '/usr/bin:/bin', HOME: data, KESTRUM_DATA: data }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    const last = stdout.trimEnd().split('\n').pop();
    check('run ends with its report line', /^  report \/.*\.html$/.test(last), last);
    const page = last.replace(/^  report /, '');
    const latest = path.join(data, 'latest_report.html');
    check('latest_report.html equals the page', fs.readFileSync(latest).equals(fs.readFileSync(page)));
    fs.copyFileSync(page, path.join(pages, 'real_run.html'));
  } finally {
    fs.rmSync(data, { recursive: true, force: true });
  }
}

async function open(context, name) {
  const page = await context.newPage();
  const requests = [];
  const dialogs = [];
  page.on('request', r => requests.push(r.url()));
  page.on('dialog', d => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  const url = require('url').pathToFileURL(path.join(pages, name + '.html')).href;
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForTimeout(50);
  eq(`${name}: only the page itself is requested`, requests, [url]);
  eq(`${name}: no dialog`, dialogs, []);
  return page;
}

async function structure(page, name) {
  const found = await page.evaluate(() => {
    const tags = new Set(), handlers = [];
    for (const el of document.querySelectorAll('*')) {
      tags.add(el.localName);
      for (const a of el.attributes) if (/^on/i.test(a.name)) handlers.push(el.localName + '@' + a.name);
    }
    return { tags: [...tags], handlers };
  });
  eq(`${name}: elements outside the page's vocabulary`, found.tags.filter(t => !ALLOWED.has(t)), []);
  eq(`${name}: inline event handlers`, found.handlers, []);
}

async function figures(page) {
  eq('roles: title', await page.title(), 'Kestrum 12.3 TOPS');
  eq('roles: hero number', await page.textContent('.hero-num'), '12.3 TOPS');
  eq('roles: tiles', await page.$$eval('.tile-v', els => els.map(e => e.textContent)),
    ['9.5', '12.3', '1.2', '3.50', '0.43', '12,346']);
  eq('roles: hero label', await page.textContent('.hero-label'),
    'Kestrum score · GPU · Radeon 780M (DirectML) · FP16');
}

async function hostile(page) {
  const texts = await page.evaluate(() => ({
    meta: document.querySelector('.meta').textContent,
    notes: [...document.querySelectorAll('.warn')].map(e => e.textContent),
    label: document.querySelector('.hero-label').textContent,
    tiles: [...document.querySelectorAll('.tile-l')].map(e => e.textContent),
    title: document.title,
  }));
  eq('hostile: meta line', texts.meta, [HOSTILE, HOSTILE + ' ' + HOSTILE, HOSTILE.slice(0, 16), 'score v3.3'].join(' · '));
  check('hostile: the reason shows as text', texts.notes.includes(
    `Note Not comparable with other runs: ${HOSTILE}. Shown, but never used for deltas, personal bests or the results database.`),
    texts.notes);
  eq('hostile: hero label', texts.label, `Kestrum score · NPU · ${HOSTILE} · ${HOSTILE.toUpperCase()}`);
  check('hostile: model tile', texts.tiles.includes(`tokens/s · ${HOSTILE} (NPU, only 12% on NPU)`), texts.tiles);
}

async function styles(browser) {
  const probe = async (scheme, theme, width) => {
    const context = await browser.newContext({ colorScheme: scheme, viewport: { width, height: 900 } });
    const page = await open(context, 'units');
    if (theme) await page.evaluate(t => document.documentElement.setAttribute('data-theme', t), theme);
    const got = await page.evaluate(() => {
      const cs = (sel, prop) => { const el = document.querySelector(sel); return el && getComputedStyle(el)[prop]; };
      const cols = sel => { const v = cs(sel, 'gridTemplateColumns'); return v ? v.split(' ').length : null; };
      return { bg: cs('body', 'backgroundColor'), main: cs('main', 'maxWidth'), hero: cs('.hero-num', 'fontSize'),
               heroCols: cols('.hero'), twoCols: cols('.two') };
    });
    await context.close();
    return got;
  };
  const light = 'rgb(246, 246, 244)', dark = 'rgb(10, 11, 16)';
  eq('light scheme background', (await probe('light', null, 1000)).bg, light);
  eq('dark scheme background', (await probe('dark', null, 1000)).bg, dark);
  eq('data-theme light under dark', (await probe('dark', 'light', 1000)).bg, light);
  eq('data-theme dark under light', (await probe('light', 'dark', 1000)).bg, dark);
  const wide = await probe('light', null, 1000), narrow = await probe('light', null, 700);
  eq('main max width', [wide.main, narrow.main], ['980px', '980px']);
  eq('hero number size', [wide.hero, narrow.hero], ['64px', '52px']);
  eq('hero columns', [wide.heroCols, narrow.heroCols], [2, 1]);
  if (wide.twoCols !== null) eq('.two columns', [wide.twoCols, narrow.twoCols], [2, 1]);
}

async function screenshots(browser, names) {
  for (const [scheme, width] of [['light', 1000], ['dark', 1000], ['light', 700], ['dark', 700]]) {
    const context = await browser.newContext({ colorScheme: scheme, viewport: { width, height: 900 } });
    for (const name of names) {
      const page = await open(context, name);
      await structure(page, `${name} ${scheme} ${width}`);
      await page.screenshot({ path: path.join(out, `${name}-${width}-${scheme}.png`), fullPage: true });
      await page.close();
    }
    await context.close();
  }
}

(async () => {
  const names = prepare();
  if (opt.cli && fs.existsSync(opt.cli) && !process.env.KS_REPORT_SKIP_RUN) { realRun(); names.push('real_run'); }
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
  try {
    const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
    await figures(await open(context, 'roles'));
    eq('no score: title', await (await open(context, 'stopped')).title(), 'Kestrum results');
    const sub = async n => (await (await open(context, n)).textContent('.hero-sub'));
    check('delta of 0', (await sub('delta_zero')).endsWith('+0.0% vs previous run'), await sub('delta_zero'));
    check('delta of a fall', (await sub('delta_fall')).endsWith('\u22123.5% vs previous run'), await sub('delta_fall'));
    await hostile(await open(context, 'hostile'));
    await context.close();
    await styles(browser);
    await screenshots(browser, names);
  } finally {
    await browser.close();
  }
  console.log(`report browser checks: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
