// The shared part of the page's browser tests: Debian's chromium driven by playwright-core
// (installed into WORK by fetch_playwright.sh).
import {createRequire} from 'node:module';
import path from 'node:path';

// Headless chromium (the one in $CHROMIUM); when it cannot start, says so and ends the test as
// skipped (77).
export async function launchChromium(work) {
  const {chromium} = createRequire(path.join(work, 'package.json'))('playwright-core');
  try {
    return await chromium.launch({executablePath: process.env.CHROMIUM, headless: true,
                                  args: ['--no-sandbox', '--disable-gpu']});
  } catch (error) {
    console.log(`SKIPPED: chromium cannot start: ${String(error.message).split('\n')[0]}`);
    process.exit(77);
  }
}

// A new page of `context` that keeps what went wrong in it (script errors, refused requests)
// in `page.problems`, for the test to find empty at its end.
export async function watchedPage(context) {
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', e => page.problems.push(e.message));
  page.on('response', r => r.status() >= 400 && page.problems.push(`${r.status()} ${r.url()}`));
  return page;
}
