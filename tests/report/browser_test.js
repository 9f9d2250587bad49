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


const ORDER = ['Processors', 'Cards', 'Large-batch peak', 'Engines', 'Best engine per workload', 'Precision profile',
  'Peak test', 'Real networks', 'NPU under real conditions', 'Run time', 'Where the time went', 'System', 'Methodology'];

// Headings in page order, tables built alike, numbers right-aligned, measurements collapsed.
async function layout(page, name) {
  const got = await page.evaluate(() => ({
    headings: [...document.querySelectorAll('h2')].map(h => h.textContent),
    tables: [...document.querySelectorAll('table')].map(t => ({
      kv: t.classList.contains('kv'), head: !!t.tHead, body: t.tBodies.length === 1,
      scroll: !!t.parentElement && t.parentElement.matches('div.scroll'),
      numbersWithoutClass: [...t.querySelectorAll('td')].filter(td => td.children.length === 0 &&
        /^[-−]?[\d,]+(\.\d+)?(%|×| ms| s)?$/.test(td.textContent) && !td.classList.contains('n')).length,
    })),
    details: [...document.querySelectorAll('details')].map(d => d.open),
  }));
  const order = got.headings.map(h => ORDER.indexOf(h));
  check(`${name}: headings known and in order`, order.every((v, i) => v >= 0 && (i === 0 || v > order[i - 1])), got.headings);
  // The system facts are a key-value table of th/td rows, without a head.
  check(`${name}: every table has thead and tbody`, got.tables.every(t => t.kv || (t.head && t.body)));
  check(`${name}: every table but the system facts sits in div.scroll`, got.tables.every(t => t.kv || t.scroll));
  check(`${name}: numeric cells carry class n`, got.tables.every(t => t.kv || t.numbersWithoutClass === 0), got.tables);
  check(`${name}: measurements start collapsed`, got.details.every(o => o === false));
  if (got.details.length) {
    await page.click('details > summary');
    check(`${name}: a click opens the measurements`, await page.$eval('details', d => d.open));
  }
}

// The bars as drawn: geometry from the record's figures, classes and computed opacity.
async function charts(page, name) {
  const svgs = await page.$$eval('svg.bars', svgs => svgs.map(svg => {
    const rows = [...svg.querySelectorAll('g.bar-row')];
    return {
      viewBox: svg.getAttribute('viewBox'), rows: rows.length, rowHeight: rows.length ? +rows[0].querySelector('rect.hit').getAttribute('height') : 0,
      bars: [...svg.querySelectorAll('path')].map(p => {
        const d = p.getAttribute('d'), m = /^M250\.0,[\d.]+ H([\d.]+) Q([\d.]+),/.exec(d);
        const text = p.nextElementSibling;
        return { d, cls: p.getAttribute('class'), len: m ? +m[2] - 250 : null, textX: text ? +text.getAttribute('x') : null,
                 opacity: getComputedStyle(p).opacity, fill: getComputedStyle(p).fill };
      }),
      labels: [...svg.querySelectorAll('text.lbl')].map(t => t.textContent),
    };
  }));
  for (const [i, s] of svgs.entries()) {
    eq(`${name} chart ${i}: viewBox`, s.viewBox, `0 0 720 ${s.rows * s.rowHeight + 6}`);
    check(`${name} chart ${i}: row height`, [28, 46].includes(s.rowHeight), s.rowHeight);
    for (const b of s.bars) {
      check(`${name} chart ${i}: bar starts at M250.0`, b.d.startsWith('M250.0,'), b.d);
      check(`${name} chart ${i}: value text 8 after the bar`, Math.abs(b.textX - (250 + b.len + 8)) < 0.051, b);
      if (/\boff\b/.test(b.cls)) eq(`${name} chart ${i}: off bars faint`, b.opacity, '0.35');
      if (/\bboxrun\b/.test(b.cls)) eq(`${name} chart ${i}: box-run bars`, b.opacity, '0.6');
    }
    check(`${name} chart ${i}: smallest bar at least 2`, s.bars.every(b => b.len >= 1.95), s.bars.map(b => b.len));
    check(`${name} chart ${i}: labels cut at 30`, s.labels.every(l => [...l].length <= 30), s.labels);
  }
  return svgs;
}

async function cards(page) {
  const got = await page.evaluate(() => {
    const flag = document.querySelector('svg.bars path.flag');
    return { flagFill: flag && getComputedStyle(flag).fill, bad: getComputedStyle(document.documentElement).getPropertyValue('--bad').trim(),
             label: flag && flag.closest('g').querySelector('text.lbl').textContent,
             warn: !!(flag && flag.closest('svg').nextElementSibling && flag.closest('svg').nextElementSibling.matches('p.warn')) };
  });
  eq('cards: flagged label', got.label, 'dGPU 2 !');
  eq('cards: flagged bar in the failure colour', got.flagFill, 'rgb(179, 38, 30)');
  check('cards: the warning follows the chart', got.warn);
  const hit = await page.$('svg.bars rect.hit');
  await hit.hover();
  const hovered = await page.$eval('svg.bars rect.hit', r => ({ fill: getComputedStyle(r).fill, opacity: getComputedStyle(r).opacity }));
  eq('hovered row shows the stroke colour at 35 %', hovered, { fill: 'rgb(227, 226, 221)', opacity: '0.35' });
}

async function strips(page) {
  const segs = await page.$$eval('i.seg', els => els.map(e => ({ cls: e.className, grow: e.style.flexGrow, title: e.title })));
  check('placement: segments drawn', segs.length > 0);
  check('placement: growth at least 0.004', segs.every(s => parseFloat(s.grow) >= 0.004), segs);
  check('placement: classes from the device', segs.every(s => /^seg r-[a-z0-9]+$/.test(s.cls)), segs);
  check('placement: titles keep the true share', segs.some(s => s.title === 'CPU: 12 ops, 60.0%'), segs);
}

async function diagnostics(page) {
  const heads = await page.$$eval('section', ss => {
    const s = ss.find(x => x.querySelector('h2') && x.querySelector('h2').textContent === 'NPU under real conditions');
    return s ? [...s.querySelectorAll('thead th')].map(t => t.textContent) : null;
  });
  eq('diagnostics: every figure of the NPU', heads, ['Workload', 'Repeat CV', 'Repeat spread', 'Burst', 'Drift', 'Sustained',
    '2-stream', '4-stream', 'Dispatch', 'Wake tax', 'Gates after', 'Under GPU load', 'NPU+GPU', 'Auto sched.', 'Cache', 'W8', 'W4']);
  const row = await page.$$eval('section tbody tr', trs => trs.map(t => [...t.children].map(c => c.textContent)).find(r => r.length === 17));
  eq('diagnostics: formats', row && row.slice(1), ['3.1%', '8%', '2.35 ms', '1.12×', '98%', '1.85×', '3.12×', '0.46 ms', '4.2×',
    '0.5 s', '68%', '1.33×', '0.98×', '12×', '1.45×', '1.91×']);
  check('diagnostics: no probes remark on a diagnostics run', !(await page.textContent('body')).includes('Probes are not part'));
}

async function runTime(page) {
  const cells = await page.$$eval('section.two', ss => ss[0] ? [...ss[0].querySelectorAll('tbody tr')].map(t => [...t.children].map(c => c.textContent)) : []);
  // python3 -c "print('%.1f' % 3.25, '%.1f' % (3.25+180.05+4.15), '%.0f' % (120/312.25*100))"  -> 3.2 187.5 38
  eq('run time: engine row, half to even', cells[0], ['onnxruntime:cpu', '24', '187.5', '3.2']);
  check('run time: spacing share', cells.some(r => JSON.stringify(r) === JSON.stringify(['attempt spacing', '120.0', '38%'])), cells);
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

// Figures no run produces: a 309-digit score wraps in its box and its cells instead of widening the
// page, and two identical cards whose names are cut still name their card on each bar.
async function unreadable(browser) {
  for (const width of [1000, 700]) {
    const context = await browser.newContext({ viewport: { width, height: 900 } });
    const page = await open(context, 'unreadable');
    const got = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      labels: [...document.querySelectorAll('section.card text.lbl')].map(t => t.textContent),
    }));
    eq(`unreadable ${width}: the page keeps its width`, got.scroll, width);
    eq(`unreadable ${width}: each bar names its card`, got.labels,
      ['NVIDIA GeForce RTX 4090 (c\u2026 #1', 'NVIDIA GeForce RTX 4090 (c\u2026 #2']);
    await context.close();
  }
}

// A phone and two desktop widths: chart text never shrinks below 12 px (the chart's own size) and takes
// the body's size on a phone, where the chart scrolls inside its card; table heads stay one line high;
// the page itself never scrolls sideways.
async function narrow(browser, names) {
  for (const width of [390, 800, 1280]) {
    const context = await browser.newContext({ viewport: { width, height: 900 } });
    for (const name of names) {
      const page = await open(context, name);
      const got = await page.evaluate(() => {
        const body = parseFloat(getComputedStyle(document.body).fontSize);
        const charts = [...document.querySelectorAll('svg.bars')].map(svg => {
          const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
          const box = svg.closest('.card');
          return { text: Math.min(...[...svg.querySelectorAll('text')].map(t => parseFloat(getComputedStyle(t).fontSize) * scale)),
                   scrolls: box.scrollWidth > box.clientWidth, boxScroll: getComputedStyle(box).overflowX };
        });
        const heads = [...document.querySelectorAll('thead tr')].map(tr => {
          const th = tr.querySelector('th'), cs = getComputedStyle(th);
          const oneLine = parseFloat(cs.lineHeight) + parseFloat(cs.paddingTop) + parseFloat(cs.paddingBottom) + 1;
          return { text: tr.textContent, height: tr.getBoundingClientRect().height, oneLine };
        });
        return { body, charts, heads, scroll: document.documentElement.scrollWidth };
      });
      const where = `${name} at ${width}`;
      eq(`${where}: the page keeps its width`, got.scroll, width);
      for (const c of got.charts) {
        check(`${where}: chart text at least 12 px`, c.text >= 11.99, c);
        if (width === 390) check(`${where}: chart text at body size`, c.text >= got.body - 0.01, { body: got.body, ...c });
        if (c.scrolls) eq(`${where}: a wide chart scrolls in its card`, c.boxScroll, 'auto');
      }
      for (const h of got.heads) check(`${where}: table head one line high`, h.height <= h.oneLine + 0.5, h);
      await page.close();
    }
    await context.close();
  }
}

// The footer of a real quick run: the share queue never takes it, so it stays on this computer.
async function realRunFooter(page) {
  const footer = await page.textContent('footer');
  check('real run: footer keeps the run here', footer.includes('Results sharing is on, but this run stays on this computer (quick run).'), footer);
  check('real run: footer names the real command', footer.includes('kestrum-cli share off'), footer);
  check('real run: footer claims no upload', !footer.includes('goes to the Kestrum results database'), footer);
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
  for (const [scheme, width] of [['light', 1280], ['dark', 1280], ['light', 800], ['dark', 800], ['light', 390], ['dark', 390]]) {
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
    for (const name of names) {
      const page = await open(context, name);
      await layout(page, name);
      await charts(page, name);
      await page.close();
    }
    await cards(await open(context, 'cards'));
    await strips(await open(context, 'roles'));
    await diagnostics(await open(context, 'diagnostics'));
    await runTime(await open(context, 'roles'));
    if (names.includes('real_run')) await realRunFooter(await open(context, 'real_run'));
    await context.close();
    await unreadable(browser);
    await narrow(browser, names);
    await styles(browser);
    await screenshots(browser, names);
  } finally {
    await browser.close();
  }
  console.log(`report browser checks: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
