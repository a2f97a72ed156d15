// Draws the page's pictures (background and its blurred copy, logo, news picture) and writes them as WebP into
// src/assets. Run by hand when a picture changes: `node tools/make-pictures.mjs`.
// Needs the system Chromium and ImageMagick's `convert`; the results are committed.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const assets = join(here, '..', 'src', 'assets');
const fonts = join(here, '..', 'node_modules', '@fontsource', 'cinzel', 'files');
const cinzel900 = readFileSync(join(fonts, 'cinzel-latin-900-normal.woff2')).toString('base64');
const cinzel700 = readFileSync(join(fonts, 'cinzel-latin-700-normal.woff2')).toString('base64');

const fontCss = `
@font-face { font-family: C9; src: url(data:font/woff2;base64,${cinzel900}) format('woff2'); }
@font-face { font-family: C7; src: url(data:font/woff2;base64,${cinzel700}) format('woff2'); }
html, body { margin: 0; background: transparent; }`;

// A bright painted sea: sky, distant islands, sea with light streaks, a sailing ship.
function background(w, h) {
  const waves = [];
  for (let i = 0; i < 46; i++) {
    const y = 560 + i * 12 + (i % 3) * 3;
    const x = (i * 397) % w;
    const len = 80 + ((i * 53) % 160);
    waves.push(
      `<path d="M${x} ${y} q ${len / 2} -6 ${len} 0" stroke="#ffffff" stroke-opacity="${0.25 + (i % 4) * 0.08}" stroke-width="3" fill="none" stroke-linecap="round"/>`,
    );
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#8fd6f5"/><stop offset=".55" stop-color="#d8f3fd"/><stop offset="1" stop-color="#f4fcff"/>
    </linearGradient>
    <linearGradient id="sea" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#4fc3ea"/><stop offset=".4" stop-color="#2f9fd8"/><stop offset="1" stop-color="#1d6fb8"/>
    </linearGradient>
    <radialGradient id="sun" cx=".3" cy=".28" r=".35">
      <stop offset="0" stop-color="#fffbe8" stop-opacity="1"/><stop offset="1" stop-color="#fffbe8" stop-opacity="0"/>
    </radialGradient>
    <linearGradient id="isl" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#5fae7a"/><stop offset="1" stop-color="#3f8a68"/>
    </linearGradient>
    <linearGradient id="sail" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#e6eef3"/>
    </linearGradient>
  </defs>
  <rect width="${w}" height="${h}" fill="url(#sky)"/>
  <rect width="${w}" height="${h}" fill="url(#sun)"/>
  <g fill="#ffffff" opacity=".85">
    <ellipse cx="360" cy="170" rx="150" ry="34"/><ellipse cx="450" cy="150" rx="110" ry="40"/>
    <ellipse cx="1380" cy="120" rx="190" ry="36"/><ellipse cx="1490" cy="98" rx="120" ry="42"/>
    <ellipse cx="980" cy="230" rx="120" ry="22"/>
  </g>
  <path d="M0 520 C 160 470 300 450 420 500 L 420 540 L 0 540 Z" fill="#9cc9d8" opacity=".8"/>
  <path d="M1180 540 C 1300 420 1420 400 1560 470 C 1660 430 1780 440 1920 500 L1920 540 Z" fill="url(#isl)" opacity=".85"/>
  <path d="M1380 452 l 18 -70 l 10 70 z" fill="#3f6f5a"/>
  <rect y="530" width="${w}" height="${h - 530}" fill="url(#sea)"/>
  <rect y="528" width="${w}" height="6" fill="#ffffff" opacity=".55"/>
  ${waves.join('\n  ')}
  <g transform="translate(560 330)">
    <path d="M0 200 L 300 200 L 262 250 L 40 250 Z" fill="#6b4424"/>
    <path d="M20 214 L 284 214" stroke="#c9962e" stroke-width="6"/>
    <path d="M150 -10 V 205 M 70 40 V 205 M 232 60 V 205" stroke="#4a3208" stroke-width="7"/>
    <path d="M150 0 C 200 40 205 110 150 170 C 120 110 115 50 150 0 Z" fill="url(#sail)"/>
    <path d="M70 50 C 110 80 112 140 70 185 C 48 140 45 90 70 50 Z" fill="url(#sail)"/>
    <path d="M232 70 C 268 100 270 150 232 188 C 212 150 210 110 232 70 Z" fill="url(#sail)"/>
    <path d="M150 -10 l 36 10 l -36 10 z" fill="#d9503f"/>
  </g>
  <path d="M520 586 q 200 -20 400 0" stroke="#ffffff" stroke-width="5" fill="none" opacity=".6"/>
</svg>`;
}

function logoHtml() {
  return `<html><head><style>${fontCss}
  .l { width: 640px; height: 471px; display: flex; flex-direction: column; align-items: center; justify-content: center; }
  .v { font-family: C9; font-size: 100px; letter-spacing: 1px; line-height: 1;
       background: linear-gradient(#fff6d6, #f6dc8c 26%, #e8c872 48%, #d3a443 74%, #b5842a);
       -webkit-background-clip: text; color: transparent;
       filter: drop-shadow(0 3px 0 #6b4a12) drop-shadow(0 8px 14px rgba(22,58,95,.45)); }
  .o { margin-top: 18px; font-family: C7; font-size: 46px; letter-spacing: 22px; color: #1d6fb8; padding-left: 22px;
       text-shadow: 0 2px 0 #fff, 0 0 18px rgba(255,255,255,.9); }
  .rule { width: 420px; height: 4px; margin-top: 14px; background: linear-gradient(90deg, transparent, #5bd1ff 18%, #2f86cf 50%, #5bd1ff 82%, transparent); }
  .anchor { width: 110px; height: 110px; margin-bottom: 6px; }
  </style></head><body><div class="l">
  <svg class="anchor" viewBox="0 0 24 24" fill="none" stroke="#c9962e" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round">
    <circle cx="12" cy="5" r="2"/><path d="M12 7v14M8 10h8M5 13a7 7 0 0 0 14 0"/></svg>
  <div class="v">VELMORA</div><div class="rule"></div><div class="o">ONLINE</div>
  </div></body></html>`;
}

function newsPicture(w, h) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
  <defs>
    <linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffd9a0"/><stop offset=".5" stop-color="#ffb88a"/><stop offset="1" stop-color="#6fb9e0"/></linearGradient>
    <linearGradient id="w" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3ea3e6"/><stop offset="1" stop-color="#163a5f"/></linearGradient>
  </defs>
  <rect width="${w}" height="${h}" fill="url(#s)"/>
  <circle cx="560" cy="150" r="54" fill="#fff3c4" opacity=".95"/>
  <rect y="170" width="${w}" height="${h - 170}" fill="url(#w)"/>
  <path d="M470 176 h180" stroke="#fff3c4" stroke-width="6" opacity=".7"/>
  <path d="M500 196 h120 M530 214 h60" stroke="#fff3c4" stroke-width="4" opacity=".5"/>
  <g transform="translate(170 70)" fill="#163a5f">
    <path d="M0 100 h150 l-20 26 h-110 z"/><path d="M75 0 v100" stroke="#163a5f" stroke-width="5"/>
    <path d="M75 6 c30 24 30 64 0 88 c-16 -30 -16 -60 0 -88z"/><path d="M35 30 c20 18 20 46 0 64 c-10 -22 -10 -42 0 -64z"/>
  </g>
</svg>`;
}

const tmp = mkdtempSync(join(tmpdir(), 'vl-pictures-'));
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
});
try {
  const shots = [
    {
      name: 'background',
      w: 1920,
      h: 1086,
      html: `<html><body style="margin:0">${background(1920, 1086)}</body></html>`,
      q: 72,
    },
    { name: 'logo', w: 640, h: 471, html: logoHtml(), q: 88, transparent: true },
    {
      name: 'news',
      w: 800,
      h: 300,
      html: `<html><body style="margin:0">${newsPicture(800, 300)}</body></html>`,
      q: 80,
    },
  ];
  for (const s of shots) {
    const page = await browser.newPage({ viewport: { width: s.w, height: s.h } });
    await page.setContent(s.html);
    await page.evaluate(() => document.fonts.ready);
    const png = join(tmp, `${s.name}.png`);
    await page.screenshot({ path: png, omitBackground: !!s.transparent });
    await page.close();
    execFileSync('convert', [png, '-quality', String(s.q), '-define', 'webp:method=6', join(assets, `${s.name}.webp`)]);
  }
  // The panels' glass shows the background blurred by 10 px where the stage shows it 1200 px wide
  // (layout.css): made once here, at half that size, so the page never blurs it while drawing.
  execFileSync('convert', [
    join(assets, 'background.webp'),
    ...['-resize', '600x340!', '-gaussian-blur', '0x5', '-quality', '90', '-define', 'webp:method=6'],
    join(assets, 'background-blur.webp'),
  ]);
} finally {
  await browser.close();
  rmSync(tmp, { recursive: true, force: true });
}
