// The Dode Voruri notices that state how many pages the panel holds.

/** The capture notices whose page count a later page edit can make false. */
export function isPageCountNotice(text: string): boolean {
  return /Dode Voruri now has \d+ page\(s\)/.test(text) || /^Captured \d+ page\(s\) into Dode Voruri/.test(text);
}
