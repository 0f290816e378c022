import type { AppRule, CorrectionPair } from '../bridge/types';

// Every edit is applied to the list as stored right now (re-read just before writing), never to
// the copy drawn on screen, so entries the learning pass added meanwhile survive the write.

/** The term the dictionary input would add, or null when the text adds nothing. */
export function newTerm(terms: readonly string[], text: string): string | null {
  const term = text.trim();
  return term === '' || terms.includes(term) ? null : term;
}

export function withTerm(terms: readonly string[], term: string): string[] {
  return terms.includes(term) ? [...terms] : [...terms, term];
}

export function withoutTerm(terms: readonly string[], term: string): string[] {
  return terms.filter((t) => t !== term);
}

const sameWord = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** The correction the two inputs would add, or null when it would add nothing. */
export function newPair(pairs: readonly CorrectionPair[], heard: string, write: string): { from: string; to: string } | null {
  const from = heard.trim();
  const to = write.trim();
  if (from === '' || to === '' || sameWord(from, to)) return null;
  if (pairs.some((p) => sameWord(p.from, from))) return null;
  return { from, to };
}

/** Appends a fresh pair with only its two texts, so the back end applies its defaults and risk check. */
export function withPair(pairs: readonly CorrectionPair[], pair: { from: string; to: string }): CorrectionPair[] {
  if (pairs.some((p) => sameWord(p.from, pair.from))) return [...pairs];
  return [...pairs, { from: pair.from, to: pair.to }];
}

export function disabledPair(pairs: readonly CorrectionPair[], from: string): CorrectionPair[] {
  return pairs.map((p) => (p.from === from ? { ...p, enabled: false } : p));
}

/** Switches a pair back on; a pair that was held back for risk is marked as knowingly accepted. */
export function restoredPair(pairs: readonly CorrectionPair[], from: string, overrideRisk: boolean): CorrectionPair[] {
  return pairs.map((p) => (p.from === from ? { ...p, enabled: true, ...(overrideRisk ? { riskOverride: true } : {}) } : p));
}

export function withoutPair(pairs: readonly CorrectionPair[], from: string): CorrectionPair[] {
  return pairs.filter((p) => p.from !== from);
}

/**
 * The rule's program name as stored: trimmed and lower-cased, without a trailing ".exe" (Linux programs
 * have none, so "Thunderbird.exe" means thunderbird); null when nothing is left.
 */
export function ruleExe(text: string): string | null {
  const exe = text.trim().toLowerCase().replace(/\.exe$/, '').trim();
  return exe === '' ? null : exe;
}

/** A new rule replaces any earlier one for the same program (with or without ".exe") and goes last. */
export function withRule(rules: readonly AppRule[], rule: AppRule): AppRule[] {
  return [...rules.filter((r) => ruleExe(r.exe) !== ruleExe(rule.exe)), rule];
}

export function withoutRule(rules: readonly AppRule[], exe: string): AppRule[] {
  return rules.filter((r) => r.exe !== exe);
}
