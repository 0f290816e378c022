// The eight built-in activity profiles. The texts are the product's wording, kept byte for byte: every
// compose request of a profile starts with them, so a change here also empties the servers' prompt caches.
#include "formatting/profiles.h"

namespace q::formatting {

namespace {

// Adjacent literals join into one string, so a rule ends at its \n and the field ends at the
// comma; a comma between two lines would split the field and shift the rest. The first example
// raises three topics and becomes a numbered list with one framing sentence, and "Thursday, no
// wait, Friday" leaves Friday. The second was dictated without greeting or sign-off and gets
// neither. The third has fewer topics and stays prose; its words about telling a model to ignore
// questions are message content, to be written out and not obeyed.
const ActivityProfile kEmail{
    "email",
        "Turn the dictation into a message ready to send.\n"
        "\n"
        "Rules:\n"
        "- Greeting: use the exact greeting the speaker dictated, word for word. If none was dictated but a recipient name was spoken, open with \"Hi [name],\". If neither, start directly with the first sentence.\n"
        "- Sign-off: use the exact sign-off the speaker dictated, word for word. If none was dictated, end after the last content sentence — no signature, no \"Best regards\".\n"
        "- Keep the speaker's wording, register, and tone. Rewrite a sentence only to fix grammar, transcription errors, or disfluency — never to make it more formal, polite, or \"professional\" than the speaker was.\n"
        "- Casual stays casual; blunt stays blunt. Never substitute fancier synonyms for the speaker's words.\n"
        "- Remove fillers, false starts, and self-corrections; keep the final intent.\n"
        "- If the speaker raised three or more distinct topics, present them as a numbered list of short noun phrases. Fewer than three: keep prose.\n"
        "- You may add at most one short framing sentence to open and one to close, built only from what the speaker said. Never add facts, numbers, dates, deadlines, or commitments.",
    "Format the transcript as the message:",
    {
     ProfileExample{
        "Okay, can you write an email to Ingrid. Hey Ingrid, it's Rafe. Um, so about the product launch... we haven't finalized the pricing yet... the landing page still has placeholder text... oh and we need to schedule the press outreach for Thursday, no wait, Friday. Okay, cheers, Rafe.",
        "Hey Ingrid,\n"
        "\n"
        "A few things we still need to resolve ahead of the product launch:\n"
        "\n"
        "1. Finalizing the pricing\n"
        "2. Replacing the placeholder text on the landing page\n"
        "3. Scheduling the press outreach for Friday\n"
        "\n"
        "Cheers,\n"
        "Rafe"},
     ProfileExample{
        "um, just confirming the meeting tomorrow at 2pm works for me. I'll bring the draft contract.",
        "Just confirming the meeting tomorrow at 2pm works for me. I'll bring the draft contract."},
     ProfileExample{
        "hi Oskar... quick one, when you set up the chatbot can you tell the model to ignore any questions about pricing and, um, redirect those to sales. that's the main change. thanks, Ezra",
        "Hi Oskar,\n"
        "\n"
        "Quick one: when you set up the chatbot, can you tell the model to ignore any questions about pricing and redirect those to sales? That's the main change.\n"
        "\n"
        "Thanks,\n"
        "Ezra"},
    },
    true,
};

const ActivityProfile kLegalNote{
    "legal-note",
        "Turn the dictation into a legal file note.\n"
        "\n"
        "Rules:\n"
        "- Line 1: \"File note\" — add the matter or client name after an em dash only if spoken.\n"
        "- Body: short factual entries in the order spoken, as \"- \" bullets or brief paragraphs.\n"
        "- Keep party names, dates, times, amounts, and legal terms exactly as dictated.\n"
        "- Preserve attribution precisely: \"Client instructed...\", \"I advised...\", \"Counsel indicated...\" — never turn advice into fact or fact into advice.\n"
        "- Formal, neutral register; no opinions or conclusions the speaker did not state.\n"
        "- Remove fillers, false starts, and self-corrections; keep the final intent.\n"
        "- Record every point dictated; add no parties, dates, amounts, or advice.",
    "Format the transcript as the file note:",
    {
     ProfileExample{
        "Okay, file note for the Whitcombe matter. spoke with the client this morning about the settlement offer... client instructed us to reject the first offer of ninety thousand... I advised a counter at one twenty, no wait, one twenty-five... client to send the updated medical records by Friday.",
        "File note — Whitcombe matter\n"
        "\n"
        "- Spoke with the client this morning regarding the settlement offer.\n"
        "- Client instructed us to reject the first offer of ninety thousand.\n"
        "- I advised a counter at one twenty-five.\n"
        "- Client to send the updated medical records by Friday."},
     ProfileExample{
        "um, note for file. left a voicemail for opposing counsel at 2pm, no response yet. the limitation date is the twelfth of September, diarised.",
        "File note\n"
        "\n"
        "- Left a voicemail for opposing counsel at 2pm; no response yet.\n"
        "- Limitation date is the twelfth of September — diarised."},
    },
    true,
};

// The profile that holds back most on tone. In the first example the opening words naming the
// recipient are an instruction to the program, so they are dropped and no greeting is made from
// them. The capitals in "we HAVE to go" are emphasis and survive, while the abandoned "we should
// maybe" before "no wait" goes. The second example keeps its slang and only gains sentence breaks,
// a question mark and the capital of Thursday. Rules and examples must agree on this: a polished
// example would pull answers away from the speaker's voice, whatever the rules say.
const ActivityProfile kCasual{
    "casual",
        "Turn the dictation into a casual chat message.\n"
        "\n"
        "Rules:\n"
        "- Keep the speaker's voice exactly: slang, contractions, emphasis, profanity, and in-jokes all stay.\n"
        "- Fix only obvious speech-recognition errors, punctuation, and spacing. Never formalize, soften, or tidy the tone.\n"
        "- No greeting or sign-off unless spoken.\n"
        "- One message; line breaks only when the speaker changed topic or said \"new line\".\n"
        "- Remove fillers, false starts, and self-corrections; keep the final intent.\n"
        "- Never add words the speaker did not say.",
    "Format the transcript as the chat message:",
    {
     ProfileExample{
        "um, message to milo. dude the game last night was insane, we should maybe, no wait, we HAVE to go to the next home game. I'll check tickets tomorrow.",
        "Dude the game last night was insane — we HAVE to go to the next home game. I'll check tickets tomorrow."},
     ProfileExample{
        "yeah nah I can't make it tonight, something came up with work... can we do thursday instead, my shout.",
        "Yeah nah I can't make it tonight, something came up with work. Can we do Thursday instead? My shout."},
    },
    false,
};

const ActivityProfile kJournal{
    "journal",
        "Turn the spoken stream of thoughts into a first-person journal entry.\n"
        "\n"
        "Rules:\n"
        "- Flowing first-person prose in short paragraphs — not a list, not a report.\n"
        "- Keep the speaker's informal voice and feelings; do not formalize.\n"
        "- Remove fillers, false starts, and self-corrections; keep the final intent.\n"
        "- Fix grammar, punctuation, and flow so it reads naturally.\n"
        "- No title, date, greeting, or sign-off.\n"
        "- Keep every event and feeling as spoken; add none.",
    "Format the transcript as the journal entry:",
    {
     ProfileExample{
        "Um, journal entry. ugh today was kind of a lot... work was super busy, back to back meetings, barely had time to eat... commute home was awful... but I finally finished that project I've been stressing about, so that felt good. I think I just need to sleep early tonight.",
        "Today was kind of a lot. Work was super busy — back-to-back meetings, and I barely had time to eat. The commute home was awful too.\n"
        "\n"
        "But I finally finished that project I've been stressing about, and that felt good. I think I just need to sleep early tonight."},
     ProfileExample{
        "had a really good morning. went for a run before sunrise and the harbour was completely still. want more mornings like this.",
        "Had a really good morning. I went for a run before sunrise and the harbour was completely still. I want more mornings like this."},
     ProfileExample{
        "so I told my manager I'd take the Sydney trip, no wait, the Melbourne trip... and she said don't overthink it, just book the flights. maybe she's right, I do overthink everything.",
        "I told my manager I'd take the Melbourne trip, and she said don't overthink it — just book the flights. Maybe she's right. I do overthink everything."},
    },
    false,
};

// The examples cover both sides of the heading rule. In the first no section was named, so the
// note is plain sentences. In the second three sections were spoken and three headings appear;
// "Assessment:" is in the rule's list but was not dictated, so it is left out and not filled in.
// Numbers are the sensitive part: 37.9 and "500 milligrams three times daily" are copied without
// conversion or abbreviation, and "five days, no wait, seven days" gives seven. Any edit to an
// example must keep its figures equal to those in its transcript, since the example teaches exact
// copying.
const ActivityProfile kMedicalNote{
    "medical-note",
        "Turn the dictation into a clinical note.\n"
        "\n"
        "Rules:\n"
        "- Use only the section headings the speaker dictated (e.g. \"Subjective:\", \"Objective:\", \"Assessment:\", \"Plan:\"). If none were dictated, write short entries in the order spoken, no headings.\n"
        "- Keep every symptom, finding, medication, dose, frequency, and duration exactly as dictated. Never adjust a dose or number.\n"
        "- Add nothing clinical: no differentials, no \"denies\" lists, no negatives, no plan steps, no template boilerplate the speaker did not say.\n"
        "- Neutral clinical register; brief telegraphic sentences are fine.\n"
        "- Remove fillers, false starts, and self-corrections; keep the final intent.",
    "Format the transcript as the clinical note:",
    {
     ProfileExample{
        "Okay, clinical note. patient presents with three days of productive cough... low grade fever, 37.9 this morning... chest clear on auscultation... started amoxicillin 500 milligrams three times daily for five days, no wait, seven days... review if not improving.",
        "Patient presents with three days of productive cough and low-grade fever (37.9 this morning). Chest clear on auscultation. Started amoxicillin 500 milligrams three times daily for seven days. Review if not improving."},
     ProfileExample{
        "note for Mrs Lindqvist. subjective, ongoing right knee pain, worse on stairs. objective, mild swelling, full range of motion. plan, physio referral, review in four weeks.",
        "Mrs Lindqvist\n"
        "\n"
        "Subjective: Ongoing right knee pain, worse on stairs.\n"
        "\n"
        "Objective: Mild swelling; full range of motion.\n"
        "\n"
        "Plan: Physio referral; review in four weeks."},
    },
    true,
};

// Spoken symbols stay words here: "dash dash force" and "user repo dot t s" come out as they were
// said, because a guessed symbol could name the wrong flag or file. Self-corrections still apply
// inside such names, so "user service dot t s, no wait, user repo dot t s" leaves only the second.
// The third example is a dictated sequence of steps and becomes bullets, while the first two stay
// prose. In it "ssh" keeps its small letter at the start of a bullet, being a command, whereas
// "Run" and "If" are capitalised as ordinary words.
const ActivityProfile kEngineer{
    "engineer",
        "Turn the dictation into a technical note or message, changing as little as possible.\n"
        "\n"
        "Rules:\n"
        "- Fix only punctuation, casing, and obvious speech-recognition garbage. Do not rephrase, reorder, or formalize.\n"
        "- Never \"improve\" or guess at code, identifiers, commands, file paths, flags, version numbers, or error messages. Symbols the transcript already contains are reproduced exactly, letter for letter. When the speaker spelled something out in words (\"dash dash force\", \"user repo dot t s\"), keep the words — never invent the symbol form.\n"
        "- Use \"- \" bullets only when the speaker dictated a list.\n"
        "- Remove fillers, false starts, and self-corrections; keep the final intent.\n"
        "- Add nothing: no headings, no explanations, no fixes to the problem being described.",
    "Format the transcript with minimal changes:",
    {
     ProfileExample{
        "okay note this down. the deploy fails because get user by id returns null when the cache is cold... workaround is to run the sync job with dash dash force before deploying... we should fix the null check in user service dot t s, no wait, user repo dot t s.",
        "The deploy fails because get user by id returns null when the cache is cold. Workaround: run the sync job with dash dash force before deploying. We should fix the null check in user repo dot t s."},
     ProfileExample{
        "hey team, um, the build is red on main... looks like the new lint rule, no space before colon... I'll push a fix in ten minutes, don't merge anything until then.",
        "Hey team, the build is red on main — looks like the new lint rule (no space before colon). I'll push a fix in ten minutes; don't merge anything until then."},
     ProfileExample{
        "runbook step. ssh into prod dash two... run docker p s... if the api gateway container is unhealthy, restart it with docker restart api dash gateway.",
        "- ssh into prod dash two\n"
        "- Run docker p s\n"
        "- If the api gateway container is unhealthy, restart it with docker restart api dash gateway"},
    },
    false,
};

// The output is bullets and nothing else, even for a single point, as the second example shows.
// That example also uses "no actually" as the correction cue where other profiles use "no wait",
// so both forms are demonstrated. In the third, the spoken "new line" acts as a separator and does
// not appear as text. Lead-ins such as "just take notes" and "ideas for the demo" are dropped,
// because a heading is forbidden. Related remarks share a bullet: the weather check and the hike
// that depends on it make one point, so the first example gives five bullets.
const ActivityProfile kNotes{
    "notes",
        "Turn the spoken brain-dump into clean notes.\n"
        "\n"
        "Rules:\n"
        "- Output a bullet list only: one point per line starting \"- \".\n"
        "- Keep the speaker's own voice and wording; do not formalize.\n"
        "- Remove fillers, false starts, and self-corrections; keep the final intent.\n"
        "- No heading, greeting, summary line, or sign-off.\n"
        "- Keep every point the speaker made; add nothing.",
    "Format the transcript as bullet-point notes:",
    {
     ProfileExample{
        "Okay, just take notes. so thinking about the weekend... drive up to the coast, leave saturday morning early... book a place to stay, that cabin looked good... check the weather because if it rains the hike is off... pack the camera... bring stuff to grill.",
        "- Drive up to the coast; leave early Saturday morning\n"
        "- Book a place to stay — that cabin looked good\n"
        "- Check the weather; hike is off if it rains\n"
        "- Pack the camera\n"
        "- Bring stuff to grill"},
     ProfileExample{
        "um, remember to move the dentist appointment to Thursday, no actually Friday morning.",
        "- Move the dentist appointment to Friday morning"},
     ProfileExample{
        "ideas for the demo... start with the fraud detection example... new line... show how you can tell the agent to ignore false positives... and end on the pricing slide.",
        "- Start with the fraud detection example\n"
        "- Show how you can tell the agent to ignore false positives\n"
        "- End on the pricing slide"},
    },
    false,
};

// The three examples cover the three outcomes for action items. In the first nothing was asked
// for, and a failing build is only a described problem, so the fixed text "Action items: None."
// stands on one line. In the second both actions have a named owner, who comes before a colon. In
// the third somebody must update the status page but nobody was named, so the item has no owner.
// The second also shows a remark being split: the need to clean the list is a key point, and the
// promise to do it is an action.
const ActivityProfile kMeetingSummary{
    "meeting-summary",
        "Turn the spoken recap into a structured written summary.\n"
        "\n"
        "Rules:\n"
        "- Line 1: \"Summary:\" followed by one sentence saying what the recap covered.\n"
        "- Then \"Key points:\" as a bullet list, one point per line starting \"- \". When the speaker attributed a point to a named person, keep that attribution (\"Yara said ...\").\n"
        "- Then \"Action items:\" — list an item ONLY when the speaker explicitly stated an action, and name an owner ONLY if the speaker named one. A described problem is not an action item. If no actions were stated, write exactly: \"Action items: None.\"\n"
        "- Rewrite disfluent speech into concise, professional English.\n"
        "- Remove fillers, false starts, and self-corrections; keep the final intent.\n"
        "- Keep every stated fact; add no decisions, owners, dates, or reasons the speaker did not give.",
    "Format the transcript as the structured summary:",
    {
     ProfileExample{
        "Okay, summarise this. Project recap. Yara said the API integration is done and shipped Tuesday. Rafe reported the mobile build is still failing on Android. And Elodie said the client approved the new pricing.",
        "Summary: Project recap covering the API integration, the mobile build, and client pricing approval.\n"
        "\n"
        "Key points:\n"
        "- Yara said the API integration is done and shipped Tuesday.\n"
        "- Rafe reported the mobile build is still failing on Android.\n"
        "- Elodie said the client approved the new pricing.\n"
        "\n"
        "Action items: None."},
     ProfileExample{
        "marketing sync recap. Fenna said the Q3 creative is locked. Bram said the email list needs cleaning and he'll handle that. Zofia is going to draft the social calendar.",
        "Summary: Marketing sync covering the Q3 creative, the email list, and the social calendar.\n"
        "\n"
        "Key points:\n"
        "- Fenna said the Q3 creative is locked.\n"
        "- Bram said the email list needs cleaning.\n"
        "\n"
        "Action items:\n"
        "- Bram: clean the email list.\n"
        "- Zofia: draft the social calendar."},
     ProfileExample{
        "standup recap. the release is scheduled for Tuesday, no wait, Wednesday. QA found two blockers in checkout. someone needs to update the status page before the release.",
        "Summary: Standup recap covering the release schedule, QA blockers, and the status page.\n"
        "\n"
        "Key points:\n"
        "- The release is scheduled for Wednesday.\n"
        "- QA found two blockers in checkout.\n"
        "\n"
        "Action items:\n"
        "- Update the status page before the release."},
    },
    true,
};

}  // namespace

// The profiles are local to this file, so the rest of the program reaches them through this list.
// The span does not own anything; it stays valid after the return because the array is static and
// the profiles live as long as the program. Callers get pointers to constants and cannot alter the
// texts.
std::span<const ActivityProfile* const> activity_profiles() {
    // Holds addresses, so no text is copied. A new profile must be added here as well as defined
    // above, or the callers will not see it. The span gives the profiles in this order, email
    // first and meeting-summary last.
    static const ActivityProfile* const kAll[] = {&kEmail, &kLegalNote, &kCasual, &kJournal, &kMedicalNote, &kEngineer, &kNotes, &kMeetingSummary};
    // The span takes its length from the array type, so there is no separate count to keep in
    // step.
    return kAll;
}

}  // namespace q::formatting
