/**
 * The one way the manager writes a time of day: the user's locale, hour without a leading zero where
 * the locale allows it ("9:41 AM", "09:41" in a 24-hour locale that pads).
 */
export const TIME_OF_DAY: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };

export function timeOfDay(ts: number): string {
  return new Date(ts).toLocaleTimeString(undefined, TIME_OF_DAY);
}
